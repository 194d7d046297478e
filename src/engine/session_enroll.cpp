// Enrolment and its commit. Saving the model is the point of no return: nothing of the previous
// enrolment is touched before it, and nothing that fails after it fails the commit.
#include <ctime>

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
  // A finished enrolment that a commit refused waits for a commit as whom it may be. Whoever speaks
  // next may be someone else: it is not theirs to commit, whatever becomes of what they say. The
  // r-vector scorer's enrolment is finished only once a commit has found it so.
  const bool supersedes = HasUsers(config_.algType) && component_->HasNewModel() &&
                          (config_.algType == ALG_TYPE_RVECTOR || refusedEnrollmentWaits_);
  refusedEnrollmentWaits_ = false;
  if (status_.state != ENGINE_STATE_ENROLL_COMPLETE || supersedes) {
    component_->AbandonEnrollment();
    recordings_.Clear();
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
  status_.state = ENGINE_STATE_ENROLL_COMPLETE;
  const uint32_t models = component_->NewModelCount();
  const ErrorCode result = component_->Enroll(utterances);
  if (result != ERROR_CODE_SUCCESS) {
    recordings_.TakeBack(mark);
  } else if (component_->NewModelCount() != models) {
    recordings_.CompleteSet();
  }
  return result;
}

Message Session::HandleCommitModel(const std::string& hostUserId) {
  Message reply(IZunEngine::ENGINE_MSG_COMMIT_MODEL_RESULT);
  bool enrolled = true;
  if (const ErrorCode result = component_->IsEnrolled(reply.text, enrolled);
      result != ERROR_CODE_SUCCESS) {
    reply.firstArg = result;
  } else if (!enrolled) {
    reply.firstArg = ERROR_CODE_NOT_ENROLLED;
  } else if (!HasUsers(config_.algType) && !component_->HasNewModel() &&
             component_->HasEnrolled()) {
    // Still enrolling, so that the utterances to come complete what those before began.
    reply.firstArg = component_->SaveModel(reply.text);
  } else {
    reply.firstArg =
        CommitEnrollment(config_.algType == ALG_TYPE_RVECTOR_MS ? hostUserId : reply.text);
  }
  return reply;
}

ErrorCode Session::CommitEnrollment(const std::string& userId) {
  const bool hasUsers = HasUsers(config_.algType);
  status_.state = ENGINE_STATE_MODEL_COMMITTED;
  if (learner_) learner_->FinishLearning();

  const ErrorCode result = SaveModel(userId);
  if (result == ERROR_CODE_SUCCESS) {
    if (!hasUsers && !status_.reEnroll) speakerWatch_.ReportChange();
    RunGuarded("Backup enroll pcm", [&] { recordings_.Commit(userId); });
    RunGuarded("Update enroll info", [this] {
      if (status_.reEnroll) {
        dataDir_.DeleteLegacyModels();
        history_->WriteInt(Constants::XVECTOR_ENROLL_RESULT, ERROR_CODE_SUCCESS);
      } else {
        UpdateEnrollInfo();
      }
    });
  } else {
    ZUN_LOGE("Handle commit model, save model failed %{public}d", result);
    // A speaker refused for want of room or for an unfit id, before anything was stored: the
    // enrolment stays open, recordings and all, for the host to make room or correct the id and
    // commit again.
    if (config_.algType == ALG_TYPE_RVECTOR_MS && component_->HasNewModel()) {
      status_.state = ENGINE_STATE_ENROLL_COMPLETE;
      // Refused only for the takes that followed it, the model gives way to theirs once they make
      // one; a refusal before it still holds.
      refusedEnrollmentWaits_ = refusedEnrollmentWaits_ || result != ERROR_CODE_NO_ENROLL_MODEL;
      return result;
    }
  }
  // No copy of a user's voice stays where deleting the user would miss it.
  if (hasUsers) RunGuarded("Clear enroll pcm", [this] { recordings_.Clear(); });
  return result;
}

ErrorCode Session::SaveModel(const std::string& userId) {
  if (HasUsers(config_.algType) && !Speech::Utils::IsSafePathComponent(userId)) {
    ZUN_LOGW("user id is %{public}s", userId.empty() ? "empty" : "invalid");
    return ERROR_CODE_FAILED;
  }
  const bool changesSpeaker =
      !HasUsers(config_.algType) && !status_.reEnroll && component_->HasNewModel();
  if (!changesSpeaker) return component_->SaveModel(userId);

  const bool wasMarked = dataDir_.IsSpeakerChangeMarked();
  const ErrorCode result = recordings_.Doubt() && dataDir_.MarkSpeakerChange()
                               ? component_->SaveModel(userId)
                               : ERROR_CODE_FILE_ERROR;
  if (result == ERROR_CODE_SUCCESS) return result;
  recordings_.Trust();
  // A mark that stood already is an earlier commit's, and not this one's to take back.
  if (!wasMarked) dataDir_.UnmarkSpeakerChange();
  return result;
}

// After a first enrolment, as opposed to a re-enrolment: the engine starts over.
void Session::UpdateEnrollInfo() {
  const bool hasUsers = HasUsers(config_.algType);
  const bool modelsRemoved = component_->RemoveModel();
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
