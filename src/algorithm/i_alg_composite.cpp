/*
 * Passes each call on to a list of child components and merges their answers into one. The
 * children enrol in step: each gets the same utterances, and a model counts only when all of them
 * have built theirs in the same round. EnrollTakes may stop after some children have changed; the
 * snapshot from SaveEnrollment, which Enroll in the base takes beforehand, then puts all of them
 * back. SaveModel checks the whole set before the first child stores anything.
 */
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
    // The child gets a map with its own entry alone, since a leaf refuses more or fewer than one.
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

ErrorCode IAlgComposite::EnrollTakes(const PcmBufferList& buffers, EnrolledTakes& takes) {
  PcmBufferList counted = buffers;
  // With the end mark cleared, no child can close its model early because an utterance says so.
  for (PcmBufferInfo& utterance : counted) utterance.isEnd = false;
  for (size_t i = 0; i < children_.size(); ++i) {
    EnrolledTakes ofChild;
    if (const ErrorCode result = children_[i]->Enroll(counted, ofChild);
        result != ERROR_CODE_SUCCESS) {
      return result;
    }
    if (i == 0) {
      takes = std::move(ofChild);
      continue;
    }
    // The first child's roles are the starting point, and a disagreement lowers a take to
    // collected: if child 0 says kCompletes and child 1 says kCollected, the result is kCollected.
    for (size_t take = 0; take < takes.size() && take < ofChild.size(); ++take) {
      if (ofChild[take].role != takes[take].role) takes[take].role = EnrolledTake::kCollected;
    }
  }
  return ERROR_CODE_SUCCESS;
}

// The lowest count among the children, as a round is complete only once the last child has its
// model. Counts of 2 and 1 give 1, and no children give 0.
uint32_t IAlgComposite::NewModelCount() const {
  const auto slowest = std::ranges::min_element(children_, {}, &IAlgComponent::NewModelCount);
  return slowest != children_.end() ? (*slowest)->NewModelCount() : 0;
}

// With counts of 2 and 1 this is false although both children hold a model, because the first has
// already moved on to a later one.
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
  // Runs after a failed save too, so that no child keeps a model that others have already given
  // up.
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

std::any IAlgComposite::SaveEnrollment() const {
  std::vector<std::any> enrollments;
  enrollments.reserve(children_.size());
  for (const auto& child : children_) enrollments.push_back(child->SaveEnrollment());
  return enrollments;
}

void IAlgComposite::RestoreEnrollment(const std::any& enrollment) {
  // Throws std::bad_any_cast unless the value came from a composite's SaveEnrollment. Entries
  // match children by position, so children_ must not be reordered in between.
  const auto& enrollments = std::any_cast<const std::vector<std::any>&>(enrollment);
  for (size_t i = 0; i < children_.size() && i < enrollments.size(); ++i) {
    children_[i]->RestoreEnrollment(enrollments[i]);
  }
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

// Every child, so that no pair is left half of one enrolment and half of another.
ErrorCode IAlgComposite::ReloadModels() {
  ErrorCode result = ERROR_CODE_SUCCESS;
  for (const auto& child : children_) {
    if (child->ReloadModels() != ERROR_CODE_SUCCESS) result = ERROR_CODE_FAILED;
  }
  return result;
}

bool IAlgComposite::RemoveModel() {
  bool removed = true;
  // The &= does not short-circuit, so every child is asked even after one has answered false.
  for (const auto& child : children_) removed &= child->RemoveModel();
  return removed;
}

}  // namespace Tonmerk::Zun
