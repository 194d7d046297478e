#include "algorithm/i_alg_composite.h"

#include <algorithm>

#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN IAlgComposite";

}  // namespace

ErrorCode IAlgComposite::Init(const ThresholdManagerMap& thresholdManagers,
                              const AlgorithmConfig& config) {
  thresholdManagers_ = thresholdManagers;
  config_ = config;
  for (int64_t position = 0; position < std::ssize(children_); ++position) {
    AlgorithmConfig childConfig = config;
    childConfig.algType = static_cast<AlgType>(position);
    const auto thresholds = thresholdManagers.find({childConfig.algType, config.text});
    if (thresholds == thresholdManagers.end()) {
      ZUN_LOGE("Threshold manager for alg %{public}ld not exist", position);
      return ERROR_CODE_FAILED;
    }
    const auto& child = children_[position];
    if (!child || child->Init({*thresholds}, childConfig) != ERROR_CODE_SUCCESS) {
      ZUN_LOGE("Init alg %{public}ld failed", position);
      return ERROR_CODE_FAILED;
    }
  }
  FollowState();
  return ERROR_CODE_SUCCESS;
}

void IAlgComposite::UpdateState(const ZunId& id, const ZunState& from, const ZunState& to) {
  for (const auto& child : children_) child->UpdateState(id, from, to);
}

void IAlgComposite::SetParameter(const MediaMeta& meta) {
  IAlgComponent::SetParameter(meta);
  for (const auto& child : children_) child->SetParameter(meta);
}

ErrorCode IAlgComposite::Enroll(const PcmBufferList& buffers) {
  const uint32_t completed = NewModelCount();
  for (const auto& child : children_) {
    // A child that refused an utterance needs one more than the others, who keep what they built.
    if (child->NewModelCount() > completed) continue;
    if (const ErrorCode result = child->Enroll(buffers); result != ERROR_CODE_SUCCESS)
      return result;
  }
  return ERROR_CODE_SUCCESS;
}

uint32_t IAlgComposite::NewModelCount() const {
  const auto slowest = std::ranges::min_element(children_, {}, &IAlgComponent::NewModelCount);
  return slowest != children_.end() ? (*slowest)->NewModelCount() : 0;
}

bool IAlgComposite::HasNewModel() const {
  return std::ranges::all_of(children_, [completed = NewModelCount()](const auto& child) {
    return child->HasNewModel() && child->NewModelCount() == completed;
  });
}

bool IAlgComposite::HasEnrolled() const {
  return std::ranges::any_of(children_, &IAlgComponent::HasEnrolled);
}

ErrorCode IAlgComposite::SaveModel(const std::string& /*userId*/) {
  // Those without a new model are asked first: they refuse, nothing has been saved by then, and
  // the enrolment goes on for the utterances that the slower children still lack.
  for (const auto& child : children_) {
    if (!child->HasNewModel()) return child->SaveModel("");
  }
  if (!HasNewModel()) {
    ZUN_LOGE("models are of different enrolments");
    return ERROR_CODE_NO_ENROLL_MODEL;
  }
  const ErrorCode result = SaveChildren();
  AbandonEnrollment();
  return result;
}

ErrorCode IAlgComposite::SaveChildren() {
  for (const auto& child : children_) {
    if (child->SaveModel("") != ERROR_CODE_SUCCESS) return ERROR_CODE_FAILED;
  }
  return ERROR_CODE_SUCCESS;
}

void IAlgComposite::AbandonEnrollment() {
  for (const auto& child : children_) child->AbandonEnrollment();
}

VerificationMap IAlgComposite::GetVerificationInfo() const {
  VerificationMap results;
  for (const auto& child : children_) results.merge(child->GetVerificationInfo());
  return results;
}

void IAlgComposite::ClearVerificationInfo() {
  for (const auto& child : children_) child->ClearVerificationInfo();
}

ErrorCode IAlgComposite::UpdateModel() {
  for (const auto& child : children_) {
    if (child->UpdateModel() != ERROR_CODE_SUCCESS) return ERROR_CODE_FAILED;
  }
  return ERROR_CODE_SUCCESS;
}

bool IAlgComposite::RemoveModel() {
  bool removed = true;
  for (const auto& child : children_) removed &= child->RemoveModel();
  return removed;
}

}  // namespace Tonmerk::Zun
