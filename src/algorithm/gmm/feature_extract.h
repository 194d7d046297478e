// The GMM scorer's front end, from 16 kHz PCM to features. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "numerics/features_info.h"

namespace Tonmerk::Zun::FeatureExtract {

inline constexpr int32_t kMaxFrames = 3000;

// What the scorer keeps of a recording: all but its silences, at a standard level. May be empty.
std::vector<int16_t> KeepSpeech(std::span<const int16_t> pcm);

// A row for every 10 ms: 16 cepstra, normalised to zero mean and unit variance over the utterance,
// and their 16 deltas. Nothing for a flat signal, or unless `pcm` makes 1 to kMaxFrames frames.
std::optional<FeaturesInfo> ComputeFeatures(std::span<const int16_t> pcm);

}  // namespace Tonmerk::Zun::FeatureExtract
