#include "learning/filters/pcm_filter_factory.h"

#include "learning/filters/rvector_pcm_filter.h"
#include "learning/filters/xvector_nss_pcm_filter.h"
#include "learning/filters/xvector_pcm_filter.h"
#include "platform/log.h"
#include "utils/make_shared.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN PcmFilterFactory";

std::shared_ptr<IPcmFilter> MakeFilter(const AutoLearnerConfig& config,
                                       const std::shared_ptr<ZunStateManager>& stateManager) {
  switch (config.pcmFilterStrategy) {
    case PCM_FILTER_STRATEGY_ENROLL_AND_LEARN:
    case PCM_FILTER_STRATEGY_ENROLL_OR_LEARN:
      return MakeSharedNoThrow<IPcmFilter>(config.algType);
    case PCM_FILTER_STRATEGY_XVECTOR:
      return MakeSharedNoThrow<XvectorPcmFilter>();
    case PCM_FILTER_STRATEGY_RVECTOR:
      return MakeSharedNoThrow<RvectorPcmFilter>();
    case PCM_FILTER_STRATEGY_NSS:
      return MakeSharedNoThrow<XvectorNssPcmFilter>(stateManager);
  }
  ZUN_LOGE("Invalid pcm filter strategy type: %{public}d", config.pcmFilterStrategy);
  return nullptr;
}

}  // namespace

std::shared_ptr<IPcmFilter> PcmFilterFactory::CreatePcmFilter(
    const AutoLearnerConfig& config, const std::shared_ptr<ZunStateManager>& stateManager) {
  auto filter = MakeFilter(config, stateManager);
  ZUN_LOGI("create pcm filter(pcm filter strategy type: %{public}d) %{public}s",
           config.pcmFilterStrategy, filter ? "success" : "failed");
  return filter;
}

}  // namespace Tonmerk::Zun
