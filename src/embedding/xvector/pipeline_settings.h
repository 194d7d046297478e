// What the configuration means for the embedding pipeline. Any thread.
#pragma once

#include <cstdint>

#include "algorithm/algorithm_config.h"
#include "config/model_config.h"
#include "embedding/pipeline/kaldi_algorithm_config.h"

namespace Tonmerk::Zun {

// All but the result callback, with a front end of its own. The network is looked for in the model
// directory, and then where the device keeps it.
KaldiAlgorithmConfig InitKaldiConfig(const AlgorithmConfig& config,
                                     const XvectorModelConfig& modelConfig);

// The time-outs of `serviceState`, which need not be a valid ServiceState, and no callback.
KaldiComputeVectorOpts GetKaldiComputeOpts(const XvectorModelConfig& modelConfig,
                                           int32_t serviceState, const FilterCfgInfo& filterCfg);

}  // namespace Tonmerk::Zun
