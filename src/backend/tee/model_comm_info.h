#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "backend/tee/zun_ca_records.h"

namespace Tonmerk::Zun {

// The values of one embedding.
using XvectorInfo = std::span<const float>;

// Says which stored model is meant. The numbers travel as one byte each.
struct ModelCommInfo {
  int32_t algType = 0;    // An AlgType.
  int32_t modelType = 0;  // 0 enrolled, 1 learned; 2 when x-vector templates are removed.
  int32_t textIndex = 0;  // An r-vector model's text slot.
  int32_t userIndex = 0;  // An r-vector model's user, 1 to 10.
  TaModelId modelId{};    // A multi-speaker model's speaker.
};

// All zeros, which names nobody, when `id` is too long: a shortened id could be someone else's.
inline TaModelId ToTaModelId(std::string_view id) {
  TaModelId field{};
  if (id.size() <= field.size()) std::ranges::copy(id, field.begin());
  return field;
}

// A view into `field`.
inline std::string_view FromTaModelId(const TaModelId& field) {
  return {field.begin(), std::ranges::find(field, '\0')};
}

}  // namespace Tonmerk::Zun
