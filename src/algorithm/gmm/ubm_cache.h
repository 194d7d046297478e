#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "algorithm/gmm/ubm.h"

namespace Tonmerk::Zun {

// Keeps a UBM for as long as its file is unchanged. For one thread at a time.
class UbmCache {
 public:
  // The model in the file at `path`, good until the next call. Null while the file is missing or
  // does not hold a valid mixture.
  const Ubm* Get(const std::string& path);

 private:
  using FileStamp = std::array<int64_t, 5>;

  static FileStamp StampOf(const std::string& path);

  FileStamp stamp_{};  // Of the file that `ubm_` came from.
  std::unique_ptr<const Ubm> ubm_;
};

}  // namespace Tonmerk::Zun
