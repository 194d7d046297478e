#include "learning/i_learner_composite.h"

#include <utility>

#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN ILearnerComposite";

}  // namespace

ILearnerComposite::ILearnerComposite(std::shared_ptr<ZunStateManager> stateManager)
    : ILearner(ALG_TYPE_INVALID, std::move(stateManager)) {}

void ILearnerComposite::SetParameter(const MediaMeta& meta) {
  for (const auto& learner : learners_) learner->SetParameter(meta);
}

ErrorCode ILearnerComposite::UpdateText(const std::string& text) {
  for (const auto& learner : learners_) {
    const ErrorCode result = learner->UpdateText(text);
    if (result != ERROR_CODE_SUCCESS) return result;
  }
  return ERROR_CODE_SUCCESS;
}

ErrorCode ILearnerComposite::AutoLearn(const PcmBufferList& buffers,
                                       const VerificationMap& infosByKey, ExtraInfo& extraInfo) {
  ErrorCode finalResult = ERROR_CODE_SUCCESS;
  for (const auto& learner : learners_) {
    const ErrorCode result = learner->AutoLearn(buffers, infosByKey, extraInfo);
    ZUN_LOGI("auto learn, ret:%{public}d", result);
    if (result == ERROR_CODE_MODEL_UPDATED) finalResult = result;
  }
  ZUN_LOGI("auto learn, final ret:%{public}d", finalResult);
  return finalResult;
}

ErrorCode ILearnerComposite::ReLearn(const MediaMeta& meta) {
  for (const auto& learner : learners_) learner->ReLearn(meta);
  return ERROR_CODE_SUCCESS;
}

void ILearnerComposite::RecreateLearnerDirs() {
  for (const auto& learner : learners_) learner->RecreateLearnerDirs();
}

void ILearnerComposite::UpdateState(const ZunId& id, const ZunState& from, const ZunState& to) {
  for (const auto& learner : learners_) learner->UpdateState(id, from, to);
  ILearner::UpdateState(id, from, to);
}

}  // namespace Tonmerk::Zun
