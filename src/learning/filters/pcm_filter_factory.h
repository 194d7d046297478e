#pragma once

#include <memory>

#include "config/auto_learner_config.h"
#include "learning/filters/i_pcm_filter.h"

namespace Tonmerk::Zun {

class ZunStateManager;

class PcmFilterFactory {
 public:
  // The filter of the configured strategy, not yet initialised. Null when there is no such strategy
  // or no memory. `stateManager` may be null.
  static std::shared_ptr<IPcmFilter> CreatePcmFilter(
      const AutoLearnerConfig& config, const std::shared_ptr<ZunStateManager>& stateManager);
};

}  // namespace Tonmerk::Zun
