#pragma once

#include <cstdint>
#include <optional>

#include "numerics/matrix.h"

namespace Tonmerk::Zun {

struct CmvnOptions {
  int32_t windowSize = 300;  // Frames.
  // Set: the window lies around its frame. Clear: it ends with its frame, except that the first
  // frames look ahead as far as the 100th.
  bool center = true;
  bool normalizeVariance = true;
};

// Subtracts from each row the mean of the rows in its window and, if asked, divides by their
// standard deviation. Nothing unless the window is positive and, when centred, at least 100 frames.
std::optional<FloatMatrix> NormalizeInSlidingWindow(const FloatMatrix& features,
                                                    const CmvnOptions& options);

}  // namespace Tonmerk::Zun
