// Loading a Gaussian mixture and fitting it to features. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "numerics/features_info.h"
#include "numerics/gmm_info.h"

namespace Tonmerk::Zun::GmmImplement {

// The valid mixture in a model file.
std::optional<GmmInfo> LoadUbmModel(const std::string& path);

// Improves the valid `model` by expectation-maximisation until the likelihood of `features` settles
// or `maxIterations` are done, and answers how many were. Nothing, and `model` is then of no use,
// when the features are of another dimension or some mixture is left without any share in them.
std::optional<int32_t> Train(GmmInfo& model, const FeaturesInfo& features, int32_t maxIterations);

// Moves each mean of `adapted` towards that of `trained`, a copy of it that was then trained on
// `numFrames` frames: the further, the more of those frames the mixture accounts for.
void UpdateModelParams(const GmmInfo& trained, int32_t numFrames, GmmInfo& adapted);

// A speaker's model: the valid `start` with its means adapted to `features`.
std::optional<GmmInfo> TrainModel(const GmmInfo& start, const FeaturesInfo& features);

}  // namespace Tonmerk::Zun::GmmImplement
