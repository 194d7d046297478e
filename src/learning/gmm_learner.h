#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "learning/i_learner.h"

namespace Tonmerk::Zun {

// Adapts the one learned GMM, starting from the enrolled one. A new model replaces it only if it
// does at least as well as both on the test recordings, and still knows the enrolment recordings.
class GmmLearner final : public ILearner {
 public:
  GmmLearner() : ILearner(ALG_TYPE_GMM, nullptr) {}

 private:
  ErrorCode VerifyModel(const std::string& testDir, const std::shared_ptr<IModel>& model) override;
  ErrorCode SaveModel(const std::shared_ptr<IModel>& model, LearnModelType learnType) override;

  // The enrolled model, and after it the learned one if there is one. Empty on failure.
  ModelList LoadModels() const;
  std::string LearnModelDir() const;

  // Each model's average score on the recordings of `dir`; the largest float when there are none.
  // Nothing when they cannot be read or scored.
  std::optional<std::vector<float>> GetAverageVerificationScores(const std::string& dir,
                                                                 const ModelList& models) const;
};

}  // namespace Tonmerk::Zun
