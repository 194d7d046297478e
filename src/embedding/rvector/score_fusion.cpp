#include "embedding/rvector/score_fusion.h"

#include "platform/log.h"

namespace Tonmerk::Zun {

std::optional<float> GetAecTdScoreRation(const XvectorModelConfig& config, int32_t aecFlag,
                                         const char* logTag) {
  const std::vector<float>& ratios = config.aecTdScoreRatio;
  if (ratios.size() < 2) {
    ZUN_LOG(kError, logTag, "aecTdScoreRation size(%{public}u) is invalid",
            static_cast<uint32_t>(ratios.size()));
    return std::nullopt;
  }
  ZUN_LOG(kInfo, logTag, "aec flag:%{public}d, score0:%{public}f, score1:%{public}f", aecFlag,
          ratios[0], ratios[1]);
  return ratios[aecFlag != 0 ? 1 : 0];
}

}  // namespace Tonmerk::Zun
