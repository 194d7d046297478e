// Learning, and deleting users with all that was learned of them.
#include <optional>

#include "config/constants.h"
#include "engine/engine_log.h"
#include "engine/host_json.h"
#include "engine/session.h"
#include "learning/alg_group_learner.h"
#include "utils/exception_barrier.h"
#include "utils/meta_keys.h"
#include "utils/path_check.h"
#include "utils/string_util.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::Message;
using Speech::Utils::StringUtil;

constexpr char kHighConfidenceKey[] = "set_is_high_pcm_confidence";
constexpr char kRelearnKey[] = "set_relearn";

}  // namespace

// True when the learner has the request, so that the reply waits for its result.
bool Session::HandleAutoLearnMsg(const std::string& json) {
  Json::Value request;
  if (!StringUtil::ParseJsonStr(json, request)) {
    ZUN_LOGW("parse auto learn parameter failed");
    return false;
  }
  if (!learner_) {
    ZUN_LOGW("learner is null");
    return false;
  }
  const bool autoLearn = FindMember(request, kHighConfidenceKey) != nullptr;
  if (!autoLearn && FindMember(request, kRelearnKey) == nullptr) {
    ZUN_LOGW("invalid auto learn parameter");
    return false;
  }
  FollowModels(/*wait=*/true);
  if (speakerWatch_.IsOutdated()) {
    ZUN_LOGW("Another engine has replaced the speaker, skip learning");
    return false;
  }
  if (acceptsNobody_) {
    ZUN_LOGW("No speaker is enrolled here, skip learning");
    return false;
  }
  // A learning that runs shares the history and the learning tree, which are left to it.
  const bool idle = !learner_->IsLearning();
  std::optional<Speech::Utils::FileLock::Turn> turn;
  if (idle) turn.emplace(TakeTurn());
  if (idle && !CompleteSpeakerChange()) return false;
  if (idle) relearning_ = !autoLearn;

  MediaMeta meta;
  if (const auto user = component_->GetCurUserInfo()) {
    meta.SetString(MetaKey::kUserStringId, user->userId);
    meta.SetInt32(MetaKey::kUserId, static_cast<int32_t>(user->id));
  }
  if (autoLearn) {
    turn.reset();
    learner_->StartAutoLearn(ReadBool(request, kHighConfidenceKey).value_or(false), meta);
    return true;
  }
  meta.SetString(MetaKey::kReenrollWakeupPhrase, json);
  if (const auto encryptType = ReadInt(request, Constants::SET_ENCRYPT); encryptType && idle) {
    history_->WriteInt(Constants::SET_ENCRYPT, *encryptType);
    history_->Flush();
    ZUN_LOGI("Write set_encrypt %{public}d", *encryptType);
  }
  // The learning takes its own turn, on its own thread.
  turn.reset();
  learner_->StartReLearn(meta);
  return true;
}

std::optional<Message> Session::HandleLearnerMsg(const Message& msg) {
  if (msg.msgId != LEARNER_MSG_LEARN_RESULT || !learner_) {
    ZUN_LOGW("Invalid learner msg %{public}u in state %{public}d", msg.msgId, status_.state.load());
    return std::nullopt;
  }
  ErrorCode result = ERROR_CODE_FAILED;
  Speech::Utils::RunGuarded("Handle learner msg", [&] {
    EndLearning();
    // A re-learning drops the old models first, so even one that failed has changed them.
    const bool succeeded = msg.firstArg != 0;
    if (!succeeded && !relearning_) return;
    const auto turn = TakeTurn();
    // A commit may have come between the learning and this, its result.
    if (!CompleteSpeakerChange()) return;
    const ErrorCode reloaded = component_->UpdateModel();
    ReportModelsChange();
    if (succeeded) result = reloaded;
  });
  return Message(IZunEngine::ENGINE_MSG_AUTO_LEARN_RESULT, status_.reEnroll ? result : 0, 0, "");
}

void Session::EndLearning() {
  learner_->StopAutoLearn();
  const auto turn = TakeTurn();
  ResetEncryptType();
  if (!speakerWatch_.IsOutdated()) return;
  // The other engine's commit may have cleared the learning tree before this learning wrote to it.
  if (!dataDir_.MarkSpeakerChange()) ZUN_LOGE("Mark speaker change failed");
  UpdateEnrollInfo();
}

// Only a re-learning finds recordings in another form than the key store's. Left in place, its
// setting would have them converted a second time.
void Session::ResetEncryptType() {
  history_->WriteInt(Constants::SET_ENCRYPT, 0);
  history_->Flush();
  ZUN_LOGI("set encrypt type 0");
}

Message Session::HandleDelete(const std::string& json) {
  Message reply(IZunEngine::ENGINE_MSG_DELETE_USER_INFO_RESULT, ERROR_CODE_FAILED, 0, "");
  Json::Value request;
  if (!StringUtil::ParseJsonStr(json, request)) {
    ZUN_LOGE("parse delete user info failed");
    return reply;
  }
  const Json::Value& ids = MemberOf(request, "delete_user_info");
  if (!ids.isArray()) {
    ZUN_LOGE("delete user info not exist");
    return reply;
  }

  reply.firstArg = ERROR_CODE_SUCCESS;
  Json::Value removed;
  for (const Json::Value& element : ids) {
    const std::string userId = TextOf(element);
    if (!Speech::Utils::IsSafePathComponent(userId)) {
      reply.firstArg = ERROR_CODE_DELETE_FAILED;
      continue;
    }
    if (learner_) learner_->FinishLearning();
    const auto turn = TakeTurn();
    // The recordings go first: a crash then leaves a user who can be deleted again, and not a voice
    // that belongs to nobody.
    const bool recordingsDeleted = recordings_.DeleteUser(userId);
    const bool userRemoved = component_->RemoveUser(userId);
    if (learner_) learner_->RemoveUser(userId);
    ReportModelsChange();

    if (userRemoved) removed["deleted_succ_user_id"].append(userId);
    if (!userRemoved || !recordingsDeleted) reply.firstArg = ERROR_CODE_DELETE_FAILED;
  }
  if (!removed.isNull()) reply.text = removed.toStyledString();
  return reply;
}

}  // namespace Tonmerk::Zun
