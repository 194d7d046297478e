#pragma once

#include <string>
#include <tuple>

#include "config/zun_types.h"

namespace Tonmerk::Zun {

// The key of whatever is kept per scorer and wake-up text. Maps run text by text.
struct ZunTextAlgConfig {
  AlgType algType = ALG_TYPE_INVALID;
  std::string text;  // "Default" for text-independent models.

  bool operator==(const ZunTextAlgConfig&) const = default;
  bool operator<(const ZunTextAlgConfig& other) const {
    return std::tie(text, algType) < std::tie(other.text, other.algType);
  }
};

}  // namespace Tonmerk::Zun
