#include "learning/filters/redundancy.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "algorithm/score.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN IPcmFilterHandler";

}  // namespace

bool IsModelNumExceedThreshold(std::span<const float> scores, float ratio, float threshold) {
  if (scores.size() < 2) {
    ZUN_LOGI("score list size is %{public}lu", scores.size());
    return false;
  }
  const bool isShare = ratio >= 0.0F && ratio <= 1.0F;
  if (!isShare) {
    ZUN_LOGI("config parameter model redundance ratio is %{public}f, check bypass", ratio);
    return false;
  }
  const auto count = static_cast<uint32_t>(scores.size());
  const auto rank = static_cast<uint32_t>(static_cast<float>(count) * ratio);
  if (rank == 0 || rank > count) {
    ZUN_LOGE("index(%{public}u) is error", rank);
    return false;
  }

  std::vector<float> sorted(scores.begin(), scores.end());
  std::ranges::replace_if(
      sorted, [](float value) { return !IsScore(value); }, kNoScore);
  std::ranges::sort(sorted);
  const float score = sorted[count - rank];
  ZUN_LOGI("learn model number %{public}u, index %{public}u, score %{public}f", count, rank, score);
  return Exceeds(score, threshold);
}

}  // namespace Tonmerk::Zun
