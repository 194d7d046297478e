#pragma once

#include <cstdint>
#include <span>

namespace Tonmerk::Zun {

// Both fill `best` with the indices of the largest of `logProbs`, which has at most
// kGmmMaxMixtures values and no fewer than `best` has places. Of two values that are within 1e-6 in
// single precision, the one with the higher index counts as the larger.

// Best first.
void RankTopMixtures(std::span<const double> logProbs, std::span<int32_t> best);

// In no particular order, and many times quicker.
void SelectTopMixtures(std::span<const double> logProbs, std::span<int32_t> best);

}  // namespace Tonmerk::Zun
