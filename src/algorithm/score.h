// What counts as a score. Whoever decides, averages or learns by a score asks here first, so that
// a computation that failed can never be taken for a match.
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <span>

namespace Tonmerk::Zun {

// Stands in a result for a model that could not be scored.
inline constexpr float kNoScore = -65535.0F;

// Stands in a result for the average of nothing.
inline constexpr float kNoAverage = std::numeric_limits<float>::lowest();

inline bool IsScore(float value) {
  return std::isfinite(value) && value != kNoScore && value != kNoAverage;
}

// `value` where it is a score, for a verdict to show.
inline std::optional<float> ScoreOrNothing(float value) {
  return IsScore(value) ? std::optional(value) : std::nullopt;
}

// Whether `value` is a score above `threshold`. No threshold is low enough for what is not a score.
inline bool Exceeds(float value, float threshold) { return IsScore(value) && value > threshold; }

// The mean of those `values` that are scores, summed in order. Empty when there is none.
inline std::optional<float> MeanScore(std::span<const float> values) {
  float sum = 0.0F;
  int count = 0;
  for (const float value : values) {
    if (!IsScore(value)) continue;
    sum += value;
    ++count;
  }
  if (count == 0) return std::nullopt;
  const float mean = sum / static_cast<float>(count);
  return IsScore(mean) ? std::optional(mean) : std::nullopt;
}

}  // namespace Tonmerk::Zun
