// The host's side of every operation: what happens on the caller's thread, and no exception's way
// past it. The engine's thread continues in session_dispatch.cpp.
#include "zun/engine.h"

#include <utility>

#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "engine/engine_core.h"
#include "engine/engine_log.h"
#include "engine/session.h"
#include "utils/exception_barrier.h"
#include "utils/file_util.h"
#include "utils/make_shared.h"
#include "utils/time_util.h"
#include "zun/key_store.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::Message;
using Speech::Utils::MsgHandleThread;
using Speech::Utils::RunGuarded;
using Buffers = std::vector<std::shared_ptr<ZunPcmBuffer>>;

constexpr char kThreadName[] = "ZunEngineThread";
// PostBuffers has room for two buffers in a message, the payload and payload2. Raising this limit
// alone would let a third through the check and then drop it unnoticed.
constexpr size_t kMaxBuffers = 2;

// Building the message copies the text and can throw, so it happens inside the guard. The caller
// isn't told whether the request was posted.
void PostText(MsgHandleThread& engine, IZunEngine::MsgType id, const std::string& text) {
  RunGuarded("Post request", [&] { engine.SendMsg(Message(id, 0, 0, text)); });
}

// One or two buffers pass; none or three are refused. PostBuffers relies on this, since front() on
// an empty vector is undefined.
bool CheckBufferCount(const Buffers& buffers) {
  if (!buffers.empty() && buffers.size() <= kMaxBuffers) return true;
  ZUN_LOGE("input pcm buffer is invalid");
  return false;
}

void PostBuffers(MsgHandleThread& engine, IZunEngine::MsgType id, const Buffers& buffers) {
  Message msg(id, buffers.front());
  if (buffers.size() > 1) msg.payload2 = buffers[1];
  engine.SendMsg(std::move(msg));
}

// Runs on the caller's thread. The guard keeps a failed write from stopping the request that
// follows it, and without a history nothing is written.
void WriteServiceState(const EngineCore& core, ServiceState state) {
  RunGuarded("Write service state", [&] {
    if (const auto history = HistoryInfoMgr::GetInst(core.Profile()->dataDir)) {
      history->WriteInt(Constants::SERVICE_STATE, state);
      history->Flush();
    }
  });
}

}  // namespace

// The core only keeps the reference to this half-built object. The thread starts later, at the end
// of a successful Init.
ZunEngine::ZunEngine(MsgHandleThread* host, int32_t engineId)
    : MsgHandleThread(host, kThreadName), core_(std::make_unique<EngineCore>(*this, engineId)) {}

ZunEngine::ZunEngine(std::shared_ptr<Speech::Utils::MessageQueue> hostQueue, int32_t engineId,
                     uint64_t /*reserved*/)
    : MsgHandleThread(std::move(hostQueue), kThreadName),
      core_(std::make_unique<EngineCore>(*this, engineId)) {}

ZunEngine::~ZunEngine() {
  // The thread has to stop while the engine is still whole, because its messages go through
  // HandleMsg to core_.
  RunGuarded("Release", [this] { core_->Release(); });
  // Last, because a learning needs the key store until it has ended.
  if (!core_->Inherited()) {
    // The engine's own address is the id it gives up here. A forked child skips this, as it must
    // leave alone what the parent's engine holds.
    Speech::Utils::KeyStoreUtils::ReleaseInstance(reinterpret_cast<uintptr_t>(this));
  }
  ZUN_LOGI("Engine deconstruct");
}

// Needs no engine. The path is resolved as Init does it, so that both ask for the history under
// the same name. The answer is empty without a history, with a recorded result of 0, or after an
// exception.
std::string ZunEngine::GetDefaultVersion(const std::string& dataDir) {
  return RunGuarded("GetDefaultVersion", std::string(), [&]() -> std::string {
    const auto history = HistoryInfoMgr::GetInst(Speech::Utils::FileUtil::GetRealPath(dataDir));
    if (!history || history->ReadInt(Constants::XVECTOR_ENROLL_RESULT) == 0) return "";
    return "wakeup.v.default." + Speech::Utils::TimeUtil::GetCurrTimeUs();
  });
}

int32_t ZunEngine::Init(const ZunInitInfo& info) {
  ZUN_LOGI("Init");
  // EngineCore::Init catches what starting the session throws and records the failed state itself.
  // This guard is for the rest, such as checking the parameters.
  return RunGuarded("Init", ERROR_CODE_FAILED, [&] { return core_->Init(info); });
}

void ZunEngine::Release() {
  ZUN_LOGI("Release");
  RunGuarded("Release", [this] { core_->Release(); });
  ZUN_LOGI("Release exit");
}

int32_t ZunEngine::UpdateConfig(const std::string& json) {
  // Shared, because HandleMsg writes the result into this same message on the engine's thread, and
  // it is read here after the synchronous send.
  auto msg = MakeSharedNoThrow<Message>(ENGINE_MSG_UPDATE_CONFIG, 0, 0, json);
  if (!msg) {
    ZUN_LOGE("create update config msg failed");
    return ERROR_CODE_FAILED;
  }
  if (!SendSynMsg(msg)) {
    ZUN_LOGE("send sync update config msg failed");
    return ERROR_CODE_FAILED;
  }
  if (msg->firstArg != ERROR_CODE_SUCCESS) return msg->firstArg;
  ZUN_LOGI("Update config success");
  return ERROR_CODE_SUCCESS;
}

void ZunEngine::SetParameter(const std::string& json) {
  ZUN_LOGI("Set parameter");
  PostText(*this, ENGINE_MSG_SET_PARAMETER, json);
}

std::string ZunEngine::GetParameter(const std::string& key) const {
  ZUN_LOGI("Get parameter, key %{public}s", key);
  // Answered from the current profile without queueing. The shared pointer keeps that profile
  // alive even if an Init replaces it meanwhile.
  return RunGuarded("GetParameter", std::string(), [&] { return core_->Profile()->Query(key); });
}

void ZunEngine::Enroll(const Buffers& buffers) {
  if (!CheckBufferCount(buffers)) return;
  ZUN_LOGI("Enroll");
  // Written before the request is posted, since afterwards the engine's thread may already be
  // working on it. Refused buffers leave the state as it was.
  WriteServiceState(*core_, core_->Status().EnrollServiceState());
  PostBuffers(*this, ENGINE_MSG_ENROLL, buffers);
}

void ZunEngine::CommitModel(const std::string& userId) {
  ZUN_LOGI("Commit model");
  PostText(*this, ENGINE_MSG_COMMIT_MODEL, userId);
}

void ZunEngine::StartVerification() {
  ZUN_LOGI("Start verification");
  WriteServiceState(*core_, SERVICE_STATE_VERIFY);
  SendMsg(Message(ENGINE_MSG_START_VERIFICATION));
}

void ZunEngine::WritePcm(const Buffers& buffers) {
  if (!CheckBufferCount(buffers)) return;
  ZUN_LOGI("Verify");
  PostBuffers(*this, ENGINE_MSG_WRITE_PCM, buffers);
}

void ZunEngine::StopVerification() {
  ZUN_LOGI("Stop verification");
  SendMsg(Message(ENGINE_MSG_STOP_VERIFICATION));
}

void ZunEngine::HandleWakeupResult() {
  // Bypasses the queue: the core calls the session on this thread, under the lock that keeps the
  // session in place.
  RunGuarded("HandleWakeupResult", [this] { core_->HandleWakeupResult(); });
}

void ZunEngine::AutoLearn(const std::string& json) {
  ZUN_LOGI("Auto learn");
  PostText(*this, ENGINE_MSG_AUTO_LEARN, json);
}

void ZunEngine::DeleteUserInfo(const std::string& json) {
  // One snapshot serves both checks and the log, so the config can't change between them.
  const auto profile = core_->Profile();
  if (!profile->config) {
    ZUN_LOGE("engine config is null");
  } else if (!HasUsers(profile->config->algType)) {
    ZUN_LOGE("engine config not support, %{public}d", profile->config->algType);
  } else {
    PostText(*this, ENGINE_MSG_DELETE_USER_INFO, json);
  }
}

// The result of a config update goes back in the message itself, where UpdateConfig waits for it;
// other replies are sent to the host. A quit from the learner group returns false, so it doesn't
// count as the engine's own.
bool ZunEngine::HandleMsg(Message& msg) {
  std::optional<Message> reply = core_->HandleMsg(msg);
  if (reply && msg.msgId == ENGINE_MSG_UPDATE_CONFIG) {
    msg.firstArg = reply->firstArg;
  } else if (reply) {
    SendbackMsg(std::move(*reply));
  }
  return msg.msgId == ENGINE_MSG_QUIT && msg.senderId != Session::kLearnerGroupId;
}

}  // namespace Tonmerk::Zun
