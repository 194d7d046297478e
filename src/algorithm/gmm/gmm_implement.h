// Fitting a Gaussian mixture to features. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "numerics/features_info.h"
#include "numerics/gmm_info.h"

namespace Tonmerk::Zun::GmmImplement {

// Improves the valid `model` by expectation-maximisation until the likelihood of `features` settles
// or `maxIterations` are done, and answers how many were. Nothing, and `model` is then of no use,
// when the features are of another dimension or some mixture is left without any share in them.
std::optional<int32_t> Train(GmmInfo& model, const FeaturesInfo& features, int32_t maxIterations);

// Moves each mean of `adapted` towards that of `trained`, a copy of it that was then trained on
// `numFrames` frames: the further, the more of those frames the mixture accounts for.
void UpdateModelParams(const GmmInfo& trained, int32_t numFrames, GmmInfo& adapted);

}  // namespace Tonmerk::Zun::GmmImplement
