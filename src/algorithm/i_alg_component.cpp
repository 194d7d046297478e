/*
 * Wraps the enrolment of each component in a snapshot, so that a refused request leaves no trace,
 * and guards the identity that other threads read.
 */
#include "algorithm/i_alg_component.h"

#include "utils/meta_keys.h"

namespace Tonmerk::Zun {

ZunId IAlgComponent::GetZunId() const {
  const std::scoped_lock lock(zunIdMutex_);
  return zunId_;
}

void IAlgComponent::SetParameter(const MediaMeta& meta) {
  // Falls back to the present value, so a request without the key changes nothing.
  config_.sensibility = meta.GetInt32WithDefault(MetaKey::kSensibility, config_.sensibility);
}

ErrorCode IAlgComponent::Enroll(const PcmBufferList& buffers, EnrolledTakes& takes) {
  takes.clear();
  const std::any before = SaveEnrollment();
  const ErrorCode result = EnrollTakes(buffers, takes);
  if (result != ERROR_CODE_SUCCESS) {
    RestoreEnrollment(before);
    takes.clear();
  }
  return result;
}

ErrorCode IAlgComponent::Enroll(const PcmBufferList& buffers) {
  EnrolledTakes takes;
  return Enroll(buffers, takes);
}

ErrorCode IAlgComponent::IsEnrolled(std::string& userId, bool& enrolled) {
  userId.clear();
  // Components without users let every commit through, with an empty id.
  enrolled = true;
  return ERROR_CODE_SUCCESS;
}

void IAlgComponent::FollowState() {
  const std::scoped_lock lock(zunIdMutex_);
  zunId_ = ZunId(config_.dataDir);
}

}  // namespace Tonmerk::Zun
