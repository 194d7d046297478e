#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "algorithm/algorithm_config.h"
#include "algorithm/enrolled_take.h"
#include "algorithm/pcm_buffer_info.h"
#include "algorithm/verification_info.h"
#include "algorithm/zun_text_alg_config.h"
#include "algorithm/zun_user_info.h"
#include "config/i_zun_state_observer.h"
#include "utils/media_meta.h"
#include "zun/error_code.h"

namespace Tonmerk::Zun {

class ThresholdManager;

using ThresholdManagerMap = std::map<ZunTextAlgConfig, std::shared_ptr<ThresholdManager>>;

// A component's answer to a verification. As it stands, a rejection.
struct Verdict {
  bool accepted = false;
  std::optional<float> confidence;  // The score to show the host, where the component has one.
};

// The deciding half of a scorer, and all that the engine knows of it. It keeps the models, and
// answers who spoke.
//
// UpdateState and GetZunId come from any thread, even before Init. All else comes from one thread
// at a time, Init first and once.
class IAlgComponent : public IZunStateObserver {
 public:
  using MediaMeta = Zelkor::Media::Utils::MediaMeta;

  ZunId GetZunId() const final;

  virtual ErrorCode Init(const ThresholdManagerMap& thresholdManagers,
                         const AlgorithmConfig& config) = 0;

  // For components that learn their texts only after Init.
  virtual ErrorCode InitAlgorithm(const std::string& /*tdText*/, const std::string& /*tiText*/,
                                  uint32_t /*enrollNum*/,
                                  const ThresholdManagerMap& /*thresholdManagers*/) {
    return ERROR_CODE_SUCCESS;
  }

  // Every component takes "set_sensibility".
  virtual void SetParameter(const MediaMeta& meta);
  virtual void GetParameter(const MediaMeta& /*request*/, MediaMeta& /*answer*/) {}

  // An enrolment is a run of Enroll calls that ends in SaveModel or AbandonEnrollment. Until
  // SaveModel has succeeded, Verify goes by the models that there were before.

  // Takes the utterances of one request, and says in `takes` what became of each. A request that
  // is refused counts for nothing: the enrolment is as it was before it, also where some of its
  // utterances were taken, and `takes` is empty.
  ErrorCode Enroll(const PcmBufferList& buffers, EnrolledTakes& takes);
  ErrorCode Enroll(const PcmBufferList& buffers);

  // How often the enrolment has had enough utterances for a model, each of which replaces the one
  // before. Children of a composite must tell.
  virtual uint32_t NewModelCount() const { return 0; }
  // Whether the enrolment is whole: a SaveModel now would store it.
  virtual bool HasNewModel() const { return NewModelCount() > 0; }
  // Whether the enrolment is whole for `buffers`, the next request's utterances, which then begin
  // another. A component that learns only at the commit which utterances its enrolment needs
  // says which continue it.
  virtual bool IsWholeBefore(const PcmBufferList& /*buffers*/) const { return HasNewModel(); }
  // Whether the enrolment holds utterances or models that are not saved.
  virtual bool HasEnrolled() const { return false; }

  // Whether the enrolment may be committed, and as whom. Only components with users ever say no.
  virtual ErrorCode IsEnrolled(std::string& userId, bool& enrolled);

  // Stores the enrolment's models and verifies by them from now on. A refusal that stored nothing
  // may keep the enrolment, for more utterances or another commit; HasEnrolled says whether it did.
  virtual ErrorCode SaveModel(const std::string& userId) = 0;

  // Whether an enrolment whose commit the engine refused for the id waits for a commit with
  // another. Otherwise that refusal ends it, as a save that fails does.
  virtual bool KeepsEnrollmentForAnotherId() const { return false; }

  // Forgets the utterances and models of an enrolment that was not saved.
  virtual void AbandonEnrollment() = 0;

  // What the enrolment holds, for RestoreEnrollment to put back when a request that was taken in
  // part must count for nothing after all.
  virtual std::any SaveEnrollment() const = 0;
  virtual void RestoreEnrollment(const std::any& enrollment) = 0;

  // Rejects whenever no score could be computed.
  virtual Verdict Verify(const PcmBufferList& buffers) = 0;

  // The results of the last Verify, and never those of an earlier one.
  virtual VerificationMap GetVerificationInfo() const { return {}; }
  virtual void ClearVerificationInfo() {}

  // Reloads the learned models.
  virtual ErrorCode UpdateModel() { return ERROR_CODE_SUCCESS; }
  // Loads the enrolled and the learned models anew, as Init does, where another engine has
  // replaced them.
  virtual ErrorCode ReloadModels() { return ERROR_CODE_SUCCESS; }

  // Forgets what was learned of the previous speaker, in memory and in the trusted application.
  // Learned files are the caller's to delete. False when the trusted application may have kept any.
  virtual bool RemoveModel() { return true; }

  // For components with users.
  virtual std::optional<ZunUserInfo> GetCurUserInfo() const { return std::nullopt; }
  virtual bool RemoveUser(const std::string& /*userId*/) { return true; }

 protected:
  // Enroll without its taking back: fills `takes`, which comes empty, and may leave the enrolment
  // changed when it refuses.
  virtual ErrorCode EnrollTakes(const PcmBufferList& buffers, EnrolledTakes& takes) = 0;

  // Takes the data directory of `config_` as the component's identity. No state change reaches a
  // component without one, so an Init that ends with this call need not reckon with UpdateState.
  void FollowState();

  ThresholdManagerMap thresholdManagers_;
  AlgorithmConfig config_;

 private:
  mutable std::mutex zunIdMutex_;
  ZunId zunId_;
};

}  // namespace Tonmerk::Zun
