#pragma once

#include <cstdint>
#include <vector>

#include "algorithm/i_feature.h"

namespace Tonmerk::Zun {

// The feature of every embedding scorer.
struct XvectorFeature : IFeature {
  std::vector<float> xvector;
  int32_t count = 1;  // The utterances behind it.
};

}  // namespace Tonmerk::Zun
