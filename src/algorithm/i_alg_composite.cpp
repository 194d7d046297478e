#include "algorithm/i_alg_composite.h"

#include <algorithm>
#include <any>
#include <vector>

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
  PcmBufferList counted = buffers;
  for (PcmBufferInfo& utterance : counted) utterance.isEnd = false;
  std::vector<std::any> before;
  before.reserve(children_.size());
  for (const auto& child : children_) before.push_back(child->SaveEnrollment());
  for (const auto& child : children_) {
    const ErrorCode result = child->Enroll(counted);
    if (result == ERROR_CODE_SUCCESS) continue;
    for (size_t i = 0; i < children_.size(); ++i) children_[i]->RestoreEnrollment(before[i]);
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
  // Children complete their models together, so one without a model refuses for all of them, and
  // nothing has been saved by then: the enrolment goes on.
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
