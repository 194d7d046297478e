#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "algorithm/gmm/ubm.h"

namespace Tonmerk::Zun {

// The UBM in one file, read again only when the file has changed. Safe to call from any thread.
class UbmCache {
 public:
  explicit UbmCache(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }

  // Null while the file is missing or does not hold a valid mixture.
  std::shared_ptr<const Ubm> Get();

 private:
  const std::string path_;
  std::mutex mutex_;
  std::array<int64_t, 5> fileStamp_{};  // Of the file that `ubm_` came from.
  std::shared_ptr<const Ubm> ubm_;
};

}  // namespace Tonmerk::Zun
