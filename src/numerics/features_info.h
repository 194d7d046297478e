#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Tonmerk::Zun {

// The features of one utterance as the GMM scorer sees them: a row of `dim` values for each frame.
struct FeaturesInfo {
  int32_t numFrames = 0;
  int32_t dim = 0;
  std::vector<float> frames;  // numFrames x dim, frame after frame.

  std::span<const float> Frame(int32_t t) const {
    return {frames.data() + static_cast<size_t>(t) * dim, static_cast<size_t>(dim)};
  }
};

}  // namespace Tonmerk::Zun
