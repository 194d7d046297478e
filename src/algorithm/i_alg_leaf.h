#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "algorithm/i_alg_component.h"
#include "algorithm/i_algorithm.h"
#include "algorithm/model_info.h"
#include "config/auto_learner_config.h"

namespace Tonmerk::Zun {

// A component for one speaker and one algorithm, with an enrolled model and any number of learned
// ones. A subclass says where the models are, loads them, and writes Verify from the steps below.
class IAlgLeaf : public IAlgComponent {
 public:
  // Wants exactly one threshold manager. A subclass sets `algorithm_`, and `autoLearnerConfig_` if
  // there is one, before it calls this. It is no failure that models are missing.
  ErrorCode Init(const ThresholdManagerMap& thresholdManagers,
                 const AlgorithmConfig& config) override;

  uint32_t NewModelCount() const override { return newModelCount_; }
  bool HasEnrolled() const override { return newModel_ || (algorithm_ && algorithm_->HasBatch()); }

  // ERROR_CODE_NO_ENROLL_MODEL without a new model, and the utterances collected so far stay for
  // more to complete one. Once there is a model, ends the enrolment whatever it answers.
  ErrorCode SaveModel(const std::string& userId) override;
  void AbandonEnrollment() override;
  std::any SaveEnrollment() const override;
  void RestoreEnrollment(const std::any& enrollment) override;

  // What SaveModel does before and after it stores the model, for an owner that stores it itself.
  std::shared_ptr<IModel> TakeNewModel();
  void SetEnrolledModel(std::shared_ptr<IModel> model) {
    enrollModelInfo_.models = {std::move(model)};
  }

  // One key, or none without results: the enrolled model's result, then the learned models'.
  VerificationMap GetVerificationInfo() const override;
  void ClearVerificationInfo() override;

  ErrorCode UpdateModel() override;
  ErrorCode ReloadModels() override;
  bool RemoveModel() override;

 protected:
  // Takes the first buffer, of the kind "", and counts the others for nothing.
  ErrorCode EnrollTakes(const PcmBufferList& buffers, EnrolledTakes& takes) override;

  struct ModelScores {
    VerificationList results;      // Of the models that gave a score, in order.
    std::optional<float> average;  // Empty when none did.
  };

  explicit IAlgLeaf(AlgType algType) : algType_(algType) {}

  // Init keeps the answer in `modelPathInfo_`.
  virtual ModelPathInfo InitModelPath(const AlgorithmConfig& config) const = 0;
  virtual std::vector<std::string> GetLearnModelPath(const ModelPathInfo& pathInfo) const = 0;
  // Appends to `models`, which comes empty. What was appended before a failure is kept and used.
  virtual ErrorCode LoadModels(const std::vector<std::string>& paths, ModelList& models) = 0;

  // Leaves no enrolled model when it cannot be loaded, and is then false unless none is stored.
  bool LoadEnrollModel();

  // Makes thresholds follow the gender and the signal of the utterance about to be scored.
  void SetUtterance(const PcmBufferInfo& utterance);

  ModelScores CalcModelsAvgScore(std::span<const int16_t> samples, const ModelList& models);

  // A result that holds the threshold now in force for `modelName`.
  VerificationInfo MakeResult(const std::string& modelName, float score) const;

  // Whether the models of `info` pass on average. Leaves the result, if any, in `info`.
  bool VerifyModels(std::span<const int16_t> samples, ModelInfo& info,
                    const std::string& modelName);

  // Records the results of both kinds in the history.
  void WriteAllVerificationInfo() const;

  const AlgType algType_;
  std::shared_ptr<IAlgorithm> algorithm_;
  std::optional<AutoLearnerConfig> autoLearnerConfig_;  // Without it Init loads nothing learned.
  FilterCfgInfo filterCfg_;                             // For the utterances verified.
  ModelPathInfo modelPathInfo_;
  ModelInfo enrollModelInfo_;
  ModelInfo learnModelInfo_;

 private:
  bool MakeAlgorithmDir() const;
  void LoadLearnModel();
  ThresholdManager& Thresholds() const { return *thresholdManagers_.begin()->second; }

  struct Enrollment {
    std::shared_ptr<IModel> newModel;
    uint32_t newModelCount = 0;
    std::any batch;
  };

  GenderType gender_ = GENDER_TYPE_MALE;
  std::shared_ptr<IModel> newModel_;  // Built by Enroll and not yet saved.
  uint32_t newModelCount_ = 0;
};

}  // namespace Tonmerk::Zun
