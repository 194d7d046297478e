// Learning, and deleting users with all that was learned of them.
#include "config/constants.h"
#include "engine/engine_log.h"
#include "engine/host_json.h"
#include "engine/session.h"
#include "utils/exception_barrier.h"
#include "utils/meta_keys.h"
#include "utils/path_check.h"
#include "utils/string_util.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::Message;
using Speech::Utils::StringUtil;

}  // namespace

// True when the learner has the request, so that the reply waits for its result.
bool Session::HandleAutoLearnMsg(const std::string&) { return false; }

std::optional<Message> Session::HandleLearnerMsg(const Message&) { return std::nullopt; }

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
    // The recordings go first: a crash then leaves a user who can be deleted again, and not a voice
    // that belongs to nobody.
    const bool recordingsDeleted = recordings_.DeleteUser(userId);
    const bool userRemoved = component_->RemoveUser(userId);

    if (userRemoved) removed["deleted_succ_user_id"].append(userId);
    if (!userRemoved || !recordingsDeleted) reply.firstArg = ERROR_CODE_DELETE_FAILED;
  }
  if (!removed.isNull()) reply.text = removed.toStyledString();
  return reply;
}

}  // namespace Tonmerk::Zun
