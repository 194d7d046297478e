// Enrolment and its commit. Saving the model is the point of no return: nothing of the previous
// enrolment is touched before it, and nothing that fails after it fails the commit.
#include <any>
#include <ctime>
#include <utility>

#include "config/constants.h"
#include "engine/engine_log.h"
#include "engine/engine_profile.h"
#include "engine/session.h"
#include "learning/alg_group_learner.h"
#include "utils/exception_barrier.h"
#include "utils/path_check.h"

namespace Tonmerk::Zun {

using Speech::Utils::Message;
using Speech::Utils::RunGuarded;

ErrorCode Session::HandleEnrollMsg(const Buffers& buffers) {
  // A whole enrolment that a commit refused waits for a commit as whom it may be. Whoever speaks
  // next may be someone else: it is not theirs to commit, whatever becomes of what they say. Takes
  // that followed it go on, as an enrolment of their own that is not finished.
  bool startsAnother = status_.state != ENGINE_STATE_ENROLL_COMPLETE;
  if (std::exchange(refusedEnrollmentWaits_, false) && !startsAnother) {
    startsAnother = !std::exchange(followsEnrollment_, false);
  }
  if (startsAnother) {
    component_->AbandonEnrollment();
    recordings_.Clear();
    followsEnrollment_ = false;
  }
  PcmBufferList utterances;
  const size_t mark = recordings_.Added();
  for (const auto& buffer : buffers) {
    if (!IsValid(*buffer)) {
      ZUN_LOGE("Handle enroll msg, invalid buffer");
      recordings_.TakeBack(mark);
      return ERROR_CODE_INVALID_BUFFER;
    }
    utterances.push_back({.pcm = buffer->pcm,
                          .sampleCount = buffer->sampleCount,
                          .isEnd = buffer->isEnd,
                          .text = buffer->text,
                          .textType = buffer->textType,
                          .filterCfg = buffer->filterCfg});
    recordings_.Add(utterances.back());
  }
  // An enrolment ends with the take that makes it whole. The takes after it, perhaps of someone
  // else, begin another, which replaces it once it is whole in turn; until then no commit stores
  // either. A take that is refused counts for nothing, and leaves the whole enrolment as it was.
  const bool follows = component_->IsWholeBefore(utterances);
  std::any whole;
  if (follows) {
    whole = component_->SaveEnrollment();
    component_->AbandonEnrollment();
  }
  status_.state = ENGINE_STATE_ENROLL_COMPLETE;
  EnrolledTakes takes;
  const ErrorCode result = component_->Enroll(utterances, takes);
  if (result != ERROR_CODE_SUCCESS) {
    recordings_.TakeBack(mark);
    if (follows) component_->RestoreEnrollment(whole);
    return result;
  }
  if (follows) recordings_.Restart();
  recordings_.Follow(takes);
  followsEnrollment_ = (followsEnrollment_ || follows) && !component_->HasNewModel();
  return result;
}

Message Session::HandleCommitModel(const std::string& hostUserId) {
  Message reply(IZunEngine::ENGINE_MSG_COMMIT_MODEL_RESULT);
  bool enrolled = true;
  ErrorCode result = component_->IsEnrolled(reply.text, enrolled);
  if (result == ERROR_CODE_SUCCESS && !enrolled) result = ERROR_CODE_NOT_ENROLLED;
  if (result == ERROR_CODE_SUCCESS) {
    // A component that has users of its own names the one it enrols; otherwise the host does.
    result = CommitEnrollment(reply.text.empty() ? hostUserId : reply.text);
  }
  if (result != ERROR_CODE_SUCCESS) KeepRefusedEnrollment(result);
  reply.firstArg = result;
  return reply;
}

ErrorCode Session::CommitEnrollment(const std::string& userId) {
  status_.state = ENGINE_STATE_MODEL_COMMITTED;
  // Refusals that come before anything is stored leave a running learning to go on.
  if (HasUsers(config_.algType) && !Speech::Utils::IsSafePathComponent(userId)) {
    ZUN_LOGW("user id is %{public}s", userId.empty() ? "empty" : "invalid");
    if (!component_->KeepsEnrollmentForAnotherId()) component_->AbandonEnrollment();
    return ERROR_CODE_FAILED;
  }
  if (!component_->HasNewModel()) {
    ZUN_LOGE("Handle commit model, the enrolment is not whole");
    // Takes that followed a whole enrolment are to make one of their own.
    return followsEnrollment_ ? ERROR_CODE_NO_ENROLL_MODEL : component_->SaveModel(userId);
  }
  if (learner_) learner_->FinishLearning();
  const auto turn = TakeTurn();

  const ErrorCode result = SaveModel(userId);
  if (result != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("Handle commit model, save model failed %{public}d", result);
    return result;
  }
  ReportModelsChange();
  const bool reEnrolment = IsReEnrolment();
  if (!HasUsers(config_.algType) && !reEnrolment) speakerWatch_.ReportChange();
  RunGuarded("Backup enroll pcm", [&] { recordings_.Commit(userId); });
  RunGuarded("Update enroll info", [this, reEnrolment] {
    if (reEnrolment) {
      dataDir_.DeleteLegacyModels();
      history_->WriteInt(Constants::XVECTOR_ENROLL_RESULT, ERROR_CODE_SUCCESS);
    } else {
      UpdateEnrollInfo();
    }
  });
  // No copy of a user's voice stays where deleting the user would miss it.
  if (HasUsers(config_.algType)) RunGuarded("Clear enroll pcm", [this] { recordings_.Clear(); });
  return result;
}

// What a commit that stored nothing leaves, whichever the scorer. While the component keeps the
// enrolment, the engine goes on enrolling, so that the next takes continue it, or a commit with
// another id stores it; a refusal before the save leaves the engine enrolling in any case. A whole
// enrolment that is kept, or followed by takes, waits for a commit before anything else: the next
// request drops it, and continues the takes that followed it, if any. Refused for those takes, it
// stays as it was until they make one of their own.
void Session::KeepRefusedEnrollment(ErrorCode refusal) {
  if (component_->HasEnrolled() || component_->HasNewModel()) {
    status_.state = ENGINE_STATE_ENROLL_COMPLETE;
  }
  // A refusal for the takes that followed says nothing of whose the enrolment before them is.
  const bool waits = refusal == ERROR_CODE_NO_ENROLL_MODEL
                         ? refusedEnrollmentWaits_
                         : component_->HasNewModel() || followsEnrollment_;
  refusedEnrollmentWaits_ = status_.state == ENGINE_STATE_ENROLL_COMPLETE && waits;
  // No copy of a user's voice stays where deleting the user would miss it.
  if (status_.state != ENGINE_STATE_ENROLL_COMPLETE && HasUsers(config_.algType)) {
    RunGuarded("Clear enroll pcm", [this] { recordings_.Clear(); });
  }
}

ErrorCode Session::SaveModel(const std::string& userId) {
  const bool changesSpeaker = !HasUsers(config_.algType) && !IsReEnrolment();
  if (!changesSpeaker) return component_->SaveModel(userId);

  const std::optional<std::string> markBefore = dataDir_.ReadSpeakerChangeMark();
  const DataDir::Enrolment next{.scorer = config_.algType, .inTa = config_.algModelInSafeZone};
  const bool begun = recordings_.Doubt() && dataDir_.BeginEnrolment(next, WasEnrolled());
  // A save that cannot begin ends the enrolment, as one that fails does.
  if (!begun) component_->AbandonEnrollment();
  const ErrorCode result = begun ? component_->SaveModel(userId) : ERROR_CODE_FILE_ERROR;
  if (result == ERROR_CODE_SUCCESS) {
    // The mark names the enrolment, and deleting the previous speaker's models records it first:
    // the commit is done whatever becomes of the record now.
    if (!RunGuarded("EndEnrolment", false, [&] { return dataDir_.EndEnrolment(next); })) {
      ZUN_LOGE("Record the enrolment failed");
    }
    return result;
  }
  recordings_.Trust();
  // A mark that stood already is an earlier commit's, and not this one's to take back.
  dataDir_.AbandonEnrolment(markBefore);
  return result;
}

// After a first enrolment, as opposed to a re-enrolment: the engine starts over.
void Session::UpdateEnrollInfo() {
  const bool hasUsers = HasUsers(config_.algType);
  const bool modelsRemoved = component_->RemoveModel();
  ReportModelsChange();
  SetLastResults({});

  // The history lists the learned models in the trusted application, so it goes only after them.
  if (modelsRemoved) {
    history_->Clear();
    history_->WriteStr(Constants::ENG_INFO, Constants::SET_AREA, info_.area);
  }
  const int64_t now = std::time(nullptr);
  history_->WriteInt(Constants::ENROLL_TIME, static_cast<int32_t>(now));
  history_->WriteLong(Constants::UPDATA_MODEL_TIME, now);
  history_->WriteInt(Constants::XVECTOR_ENROLL_RESULT, ERROR_CODE_SUCCESS);
  ZUN_LOGI("Write enroll time is %{public}ld", now);
  if (hasUsers) return;

  const bool treeDeleted = dataDir_.DeleteLearningTree();
  if (learner_) learner_->RecreateLearnerDirs();
  const bool othersDeleted =
      dataDir_.DeleteOtherScorersModels(config_.algType, config_.algModelInSafeZone);
  if (modelsRemoved && treeDeleted && othersDeleted && history_->FlushNow()) {
    dataDir_.UnmarkSpeakerChange();
  }
  acceptsNobody_ = !OwnsTaModels();
}

// False while models of a previous speaker may still be stored. None of them is in memory then, and
// the caller sees to it that none is loaded.
bool Session::CompleteSpeakerChange() {
  if (HasUsers(config_.algType) || !dataDir_.IsSpeakerChangeMarked()) return true;
  ZUN_LOGW("Forget the previous speaker of an unfinished commit");
  UpdateEnrollInfo();
  return !dataDir_.IsSpeakerChangeMarked();
}

}  // namespace Tonmerk::Zun
