// Which request is handled in which state, and what the host hears when its handler throws.
#include <algorithm>
#include <initializer_list>

#include "config/constants.h"
#include "engine/engine_log.h"
#include "engine/session.h"
#include "utils/exception_barrier.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::Message;
using Speech::Utils::RunGuarded;
using enum IZunEngine::MsgType;

constexpr uint32_t kMaxSampleCount = 320000;  // 20 s

// Sets of states.
constexpr uint32_t kReady = 1U << ENGINE_STATE_READY | 1U << ENGINE_STATE_MODEL_COMMITTED;
constexpr uint32_t kEnrolling = 1U << ENGINE_STATE_ENROLL_COMPLETE;
constexpr uint32_t kVerifying = 1U << ENGINE_STATE_VERIFYING;
constexpr uint32_t kStopped = 1U << ENGINE_STATE_VERIFY_COMPLETE;
constexpr uint32_t kAlways = kReady | kEnrolling | kVerifying | kStopped;

struct Request {
  uint32_t id;
  uint32_t states;
  uint32_t replyId = ENGINE_MSG_NONE;
  int32_t failure = 0;  // The reply's `firstArg` after an exception.
};

constexpr Request kRequests[] = {
    {ENGINE_MSG_SET_PARAMETER, kAlways},
    {ENGINE_MSG_ENROLL, kReady | kEnrolling | kStopped, ENGINE_MSG_ENROLL_RESULT,
     ERROR_CODE_FAILED},
    {ENGINE_MSG_COMMIT_MODEL, kEnrolling, ENGINE_MSG_COMMIT_MODEL_RESULT, ERROR_CODE_FAILED},
    {ENGINE_MSG_START_VERIFICATION, kReady | kStopped},
    {ENGINE_MSG_STOP_VERIFICATION, kVerifying},
    {ENGINE_MSG_WRITE_PCM, kVerifying, ENGINE_MSG_VERIFICATION_RESULT},
    {ENGINE_MSG_AUTO_LEARN, kReady | kVerifying | kStopped, ENGINE_MSG_AUTO_LEARN_RESULT},
    {ENGINE_MSG_DELETE_USER_INFO, kAlways, ENGINE_MSG_DELETE_USER_INFO_RESULT, ERROR_CODE_FAILED},
    // Its caller reads the result from this reply, which the engine keeps from the host.
    {ENGINE_MSG_UPDATE_CONFIG, kReady | kEnrolling, ENGINE_MSG_UPDATE_CONFIG, ERROR_CODE_FAILED},
};

bool Contains(uint32_t states, EngineState state) { return (states >> state & 1U) != 0; }

std::vector<std::shared_ptr<const ZunPcmBuffer>> BuffersOf(const Message& msg) {
  std::vector<std::shared_ptr<const ZunPcmBuffer>> buffers;
  for (const auto& payload : {msg.payload, msg.payload2}) {
    if (payload) buffers.push_back(std::static_pointer_cast<const ZunPcmBuffer>(payload));
  }
  return buffers;
}

}  // namespace

std::optional<Message> Session::Handle(const Message& msg) {
  const HistoryInfoMgr::WriteBatch batch(history_);
  if (msg.senderId == kLearnerGroupId) return HandleLearnerMsg(msg);

  const EngineState state = status_.state;
  const Request* request = std::ranges::find(kRequests, msg.msgId, &Request::id);
  if (request == std::end(kRequests) || !Contains(request->states, state)) {
    ZUN_LOGW("%{public}s msg %{public}u in state %{public}d",
             Contains(kReady, state) ? "Common process, invalid" : "Invalid", msg.msgId, state);
    return std::nullopt;
  }

  std::optional<Message> reply;
  if (!RunGuarded("Handle request", [&] { reply = HandleRequest(msg); }) &&
      request->replyId != ENGINE_MSG_NONE) {
    reply.emplace(request->replyId, request->failure, 0, "");
  }
  return reply;
}

// The caller's thread recorded the service state before it posted. It is recorded again here, in
// the order of handling, because it selects this request's time-outs on the NPU.
std::optional<Message> Session::HandleRequest(const Message& msg) {
  switch (msg.msgId) {
    case ENGINE_MSG_SET_PARAMETER:
      HandleSetParameterMsg(msg.text);
      break;
    case ENGINE_MSG_ENROLL:
      history_->WriteInt(Constants::SERVICE_STATE, status_.EnrollServiceState());
      return Message(ENGINE_MSG_ENROLL_RESULT, HandleEnrollMsg(BuffersOf(msg)), 0, "");
    case ENGINE_MSG_COMMIT_MODEL:
      return HandleCommitModel(msg.text);
    case ENGINE_MSG_START_VERIFICATION:
      status_.state = ENGINE_STATE_VERIFYING;
      if (history_->ReadInt(Constants::SERVICE_STATE) != SERVICE_STATE_VERIFY) {
        history_->WriteInt(Constants::SERVICE_STATE, SERVICE_STATE_VERIFY);
      }
      break;
    case ENGINE_MSG_STOP_VERIFICATION:
      status_.state = ENGINE_STATE_VERIFY_COMPLETE;
      break;
    case ENGINE_MSG_WRITE_PCM:
      return HandleOneShotMsg(BuffersOf(msg));
    case ENGINE_MSG_AUTO_LEARN:
      if (!HandleAutoLearnMsg(msg.text)) return Message(ENGINE_MSG_AUTO_LEARN_RESULT);
      break;
    case ENGINE_MSG_DELETE_USER_INFO:
      return HandleDelete(msg.text);
    case ENGINE_MSG_UPDATE_CONFIG:
      // Not for the host's queue: its caller waits for it, and reads the result from the request.
      return Message(ENGINE_MSG_UPDATE_CONFIG, HandleUpdateConfig(msg.text), 0, "");
    default:
      break;
  }
  return std::nullopt;
}

bool Session::IsValid(const ZunPcmBuffer& buffer) {
  return buffer.pcm && buffer.sampleCount > 0 && buffer.sampleCount <= kMaxSampleCount;
}

}  // namespace Tonmerk::Zun
