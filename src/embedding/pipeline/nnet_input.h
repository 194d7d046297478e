#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "embedding/pipeline/kaldi_algorithm_config.h"

namespace Tonmerk::Zun {

// The road from PCM to the network's input: level normalisation, silence deletion and the low-pass
// filter where they are enabled, then the front end. 400 to 320,000 samples must remain after
// silence deletion.
//
// `input` gets exactly `nnetInputFrameNum` frames: the first ones of a long utterance, a short one
// over and over. ERROR_CODE_INVALID_PARAM without a front end, else ERROR_CODE_FAILED on failure.
ErrorCode ComputeNnetInput(const KaldiAlgorithmConfig& config, std::span<const int16_t> pcm,
                           const FilterCfgInfo& filterCfg, std::vector<float>& input);

}  // namespace Tonmerk::Zun
