#pragma once

#include <string>
#include <vector>

#include "algorithm/i_alg_leaf.h"

namespace Tonmerk::Zun {

// The component of the GMM scorer. An utterance passes when the enrolled or the learned model
// accepts it, except under SCORE_STRATEGY_LEARN_MODEL: there the learned model alone judges what is
// spoken close to the device, and the enrolled model alone the rest.
class GmmAlgLeaf : public IAlgLeaf {
 public:
  GmmAlgLeaf() : IAlgLeaf(ALG_TYPE_GMM) {}

  ErrorCode Init(const ThresholdManagerMap& thresholdManagers,
                 const AlgorithmConfig& config) override;

  // Takes the first buffer, and reports no confidence.
  Verdict Verify(const PcmBufferList& buffers) override;

 private:
  ModelPathInfo InitModelPath(const AlgorithmConfig& config) const override;
  std::vector<std::string> GetLearnModelPath(const ModelPathInfo& pathInfo) const override;
  ErrorCode LoadModels(const std::vector<std::string>& paths, ModelList& models) override;

  bool IsNearField(const PcmBufferInfo& utterance) const;

  float nearFieldSnrThreshold_ = 0.0F;
  float nearFieldEnergyThreshold_ = 0.0F;
};

}  // namespace Tonmerk::Zun
