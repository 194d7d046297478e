#include "algorithm/gmm/top_mixtures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include <Eigen/Core>

#include "numerics/gmm_info.h"

namespace Tonmerk::Zun {
namespace {

constexpr float kNearTie = 1e-6F;

// Always of full length, because loops of a fixed count become vector code.
using Keys = std::array<float, kGmmMaxMixtures>;

size_t CountAbove(const Keys& keys, float level) {
  uint32_t count = 0;
  for (const float key : keys) count += key > level ? 1 : 0;
  return count;
}

// A level that exactly `wanted` keys exceed, with none close enough to it for a tie to reach
// across. Found by bisection, which unlike a partial sort hardly ever branches on a single key.
std::optional<float> FindCut(const Keys& keys, size_t wanted, float low, float high) {
  constexpr int kMaxSteps = 48;
  for (int step = 0; step < kMaxSteps; ++step) {
    const float level = (low + high) / 2;
    const size_t count = CountAbove(keys, level);
    if (count == wanted) {
      const bool clear = CountAbove(keys, level - 2 * kNearTie) == wanted;
      return clear ? std::optional(level) : std::nullopt;
    }
    low = count > wanted ? level : low;
    high = count > wanted ? high : level;
  }
  return std::nullopt;
}

}  // namespace

// An insertion sort, since being nearly tied is not transitive as the standard algorithms demand.
void RankTopMixtures(std::span<const double> logProbs, std::span<int32_t> best) {
  const auto outranksEarlier = [logProbs](size_t later, size_t earlier) {
    return static_cast<float>(logProbs[later]) - static_cast<float>(logProbs[earlier]) > -kNearTie;
  };
  for (size_t m = 0; m < logProbs.size(); ++m) {
    size_t place = std::min(m, best.size());
    for (; place > 0 && outranksEarlier(m, best[place - 1]); --place) {
      if (place < best.size()) best[place] = best[place - 1];
    }
    if (place < best.size()) best[place] = static_cast<int32_t>(m);
  }
}

void SelectTopMixtures(std::span<const double> logProbs, std::span<int32_t> best) {
  const auto values = Eigen::ArrayXd::Map(logProbs.data(), std::ssize(logProbs));
  Keys keys;
  keys.fill(-std::numeric_limits<float>::infinity());
  auto used = Eigen::ArrayXf::Map(keys.data(), values.size());
  used = values.cast<float>();

  const std::optional<float> cut = FindCut(keys, best.size(), used.minCoeff(), used.maxCoeff());
  if (!cut) return RankTopMixtures(logProbs, best);

  // Every index is written and only those above the cut are kept, so that there is no branch.
  size_t kept = 0;
  for (int32_t m = 0; kept < best.size(); ++m) {
    best[kept] = m;
    kept += keys[m] > *cut ? 1 : 0;
  }
}

}  // namespace Tonmerk::Zun
