#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "algorithm/i_alg_leaf.h"
#include "config/model_config.h"

namespace Tonmerk::Zun {

class IStrategyTypeAlg;

// The component of the x-vector scorer. The enrolled model decides until something has been
// learned, and the configured score strategy from then on. With "ModelWeightAdpt", an utterance
// that the strategy rejects still passes by a weighted model's score above "ModelWeightThres".
class XvectorAlgLeaf : public IAlgLeaf {
 public:
  XvectorAlgLeaf() : IAlgLeaf(ALG_TYPE_XVECTOR) {}

  ErrorCode Init(const ThresholdManagerMap& thresholdManagers,
                 const AlgorithmConfig& config) override;

  void UpdateState(const ZunId& id, const ZunState& from, const ZunState& to) override;

  // Also takes "proc_nnet_model".
  void SetParameter(const MediaMeta& meta) override;

  bool RemoveModel() override;

  // Takes the first buffer, and runs the network once.
  Verdict Verify(const PcmBufferList& buffers) override;

 private:
  ModelPathInfo InitModelPath(const AlgorithmConfig& config) const override;
  std::vector<std::string> GetLearnModelPath(const ModelPathInfo& pathInfo) const override;
  ErrorCode LoadModels(const std::vector<std::string>& paths, ModelList& models) override;
  ErrorCode LoadTAModels(const std::string& list, ModelList& models) const;
  std::shared_ptr<IModel> CreateModel(const std::string& path) const;

  void ForgetDiscardedCache();
  Verdict VerifyWithEnroll(std::span<const int16_t> samples);
  Verdict VerifyWithLearn(std::span<const int16_t> samples, ScoreStrategyType strategyType);
  bool UnitedVerify(std::span<const int16_t> samples, ScoreStrategyType strategyType);
  // The weighted score that accepts an utterance which the models rejected; empty for none.
  std::optional<float> PassingModelWeightScore(const VerificationInfo& result) const;
  void WriteScoreListInfo(std::span<const float> scores) const;

  XvectorModelConfig xvectorModelConfig_;
  std::shared_ptr<IStrategyTypeAlg> strategyAlg_;  // There whenever `autoLearnerConfig_` is.
};

}  // namespace Tonmerk::Zun
