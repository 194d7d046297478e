// How a user's text-dependent and text-independent scores become one, for the decision and for the
// gate of learning alike.
#pragma once

#include <optional>

#include "config/model_config.h"

namespace Tonmerk::Zun {

// The share of the text-dependent score, with or without echo cancellation. Empty unless `config`
// has both shares. Logs under `logTag`.
std::optional<float> GetAecTdScoreRation(const XvectorModelConfig& config, int32_t aecFlag,
                                         const char* logTag);

inline float FuseScores(float tdScore, float tiScore, float tdRatio) {
  return tdRatio * tdScore + (1.0F - tdRatio) * tiScore;
}

}  // namespace Tonmerk::Zun
