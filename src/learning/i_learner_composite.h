#pragma once

#include <memory>
#include <string>
#include <vector>

#include "learning/i_learner.h"

namespace Tonmerk::Zun {

// A learner that learns nothing itself and hands each request to its children, in order. A subclass
// makes and initialises them in an Init of its own, which does not call ILearner's.
class ILearnerComposite : public ILearner {
 public:
  explicit ILearnerComposite(std::shared_ptr<ZunStateManager> stateManager);

  void SetParameter(const MediaMeta& meta) override;

  // Stops at the first child that fails.
  ErrorCode UpdateText(const std::string& text) override;

  // Every child runs. ERROR_CODE_MODEL_UPDATED when any of them saved a model, else success.
  ErrorCode AutoLearn(const PcmBufferList& buffers, const VerificationMap& infosByKey,
                      ExtraInfo& extraInfo) override;

  // Success whatever the children answer: one that failed may have changed its models all the same.
  ErrorCode ReLearn(const MediaMeta& meta) override;

  void RecreateLearnerDirs() override;
  void UpdateState(const ZunId& id, const ZunState& from, const ZunState& to) override;

 protected:
  ErrorCode SaveModel(const std::shared_ptr<IModel>& /*model*/,
                      LearnModelType /*learnType*/) final {
    return ERROR_CODE_SUCCESS;
  }

  std::vector<std::shared_ptr<ILearner>> learners_;  // Unchanged once Init has returned.
};

}  // namespace Tonmerk::Zun
