#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "embedding/pipeline/feature_extract.h"
#include "numerics/sliding_normalization.h"

namespace Tonmerk::Zun {

// A frame is loud when its energy exceeds `energyThreshold` plus `energyMeanScale` times the mean
// energy of the utterance. It is voiced when at least `proportionThreshold` of the frames within
// `framesContext` of it are loud.
struct VadOptions {
  float energyThreshold = 5.5F;
  float energyMeanScale = 0.5F;
  float proportionThreshold = 0.7F;
  int32_t framesContext = 5;
};

// A front end that works on the result of another.
class IFeatureExtractDecorator : public IFeatureExtract {
 protected:
  explicit IFeatureExtractDecorator(std::shared_ptr<IFeatureExtract> inner)
      : inner_(std::move(inner)) {}

  std::shared_ptr<IFeatureExtract> inner_;
};

// Normalises the features of `inner` and keeps the voiced frames, which may be none. Column 0 of
// those features counts as the energy. Fails when there are no frames or the window is unusable.
class KaldiFeatureExtractDecorator : public IFeatureExtractDecorator {
 public:
  KaldiFeatureExtractDecorator(std::shared_ptr<IFeatureExtract> inner,
                               const CmvnOptions& cmvnOptions, const VadOptions& vadOptions);

  ErrorCode FeatureExtract(std::span<const float> samples, FloatMatrix& features) override;

 private:
  CmvnOptions cmvnOptions_;
  VadOptions vadOptions_;
};

}  // namespace Tonmerk::Zun
