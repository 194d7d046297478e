/*
 * Shares one TEE context and its pair of sessions among several users by counting them. The
 * context must be initialised before sessions are opened; TaCommand then borrows a session under
 * its channel's mutex. Each public method first takes both channel mutexes, so a thread that still
 * holds a TaCommand must not call one: it would wait for itself.
 */
#include "backend/tee/ta_connection.h"

#include <utility>

#include "backend/tee/ta_uuid.h"
#include "platform/build_settings.h"
#include "platform/device_path.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr const char* kLogTag = kZunCaLogTag;

constexpr uint32_t kLoginMethod = 7;

}  // namespace

void TaConnection::SessionCloser::operator()(TEEC_Session* session) const {
  TEEC_CloseSession(session);
  delete session;
}

ErrorCode TaConnection::InitializeContext() {
  const auto lock = LockAll();
  if (contextUsers_ == 0) {
    imagePath_ = Platform::DevicePath("/vendor/bin/").append(Platform::kTaUuid).append(".sec");
    context_ = {};
    if (const TEEC_Result result = TEEC_InitializeContext(nullptr, &context_);
        result != TEEC_SUCCESS) {
      ZUN_LOGW("Initialize context failed, 0x%{public}x", result);
      return ERROR_CODE_FAILED;
    }
    // The context keeps only the pointer, so the string is a member that lives as long as it does.
    context_.taPath = imagePath_.c_str();
  }
  ++contextUsers_;
  return ERROR_CODE_SUCCESS;
}

void TaConnection::FinalizeContext() {
  const auto lock = LockAll();
  // A call without a user is ignored, as the unsigned count would wrap round below zero.
  if (contextUsers_ == 0 || --contextUsers_ > 0) return;
  DropSessions();  // None may outlive its context.
  TEEC_FinalizeContext(&context_);
}

ErrorCode TaConnection::OpenSessions() {
  const auto lock = LockAll();
  // Both are opened before either replaces an old one: when the second fails, the first closes
  // itself on return and the sessions in use stay as they were.
  Session ghmm = OpenSession("ghmm");
  Session ivector = ghmm ? OpenSession("ivector") : nullptr;
  if (!ivector) return ERROR_CODE_FAILED;
  channels_[TA_SESSION_GHMM].session = std::move(ghmm);
  channels_[TA_SESSION_IVECTOR].session = std::move(ivector);
  ++sessionUsers_;
  return ERROR_CODE_SUCCESS;
}

void TaConnection::CloseSessions() {
  const auto lock = LockAll();
  if (sessionUsers_ > 0 && --sessionUsers_ == 0) DropSessions();
}

std::scoped_lock<std::mutex, std::mutex> TaConnection::LockAll() {
  return std::scoped_lock(channels_[TA_SESSION_GHMM].mutex, channels_[TA_SESSION_IVECTOR].mutex);
}

TaConnection::Session TaConnection::OpenSession(const char* name) {
  const TEEC_UUID uuid = ParseUuid(Platform::kTaUuid);
  TEEC_Operation operation{
      .started = 1,
      .paramTypes =
          TEEC_PARAM_TYPES(TEEC_NONE, TEEC_NONE, TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_INPUT)};
  // Held by a plain unique_ptr until it is open, because SessionCloser would call
  // TEEC_CloseSession on a session that never opened.
  auto session = std::make_unique<TEEC_Session>();
  uint32_t origin = TEEC_ORIGIN_API;
  const TEEC_Result result = contextUsers_ == 0
                                 ? TEEC_ERROR_BAD_STATE
                                 : TEEC_OpenSession(&context_, session.get(), &uuid, kLoginMethod,
                                                    nullptr, &operation, &origin);
  if (result != TEEC_SUCCESS) {
    ZUN_LOGE("Open context %{public}s session failed, result: 0x%{public}x, origin: 0x%{public}x",
             name, result, origin);
    return nullptr;
  }
  return Session(session.release());
}

void TaConnection::DropSessions() {
  for (Channel& channel : channels_) channel.session.reset();
  // Zeroed also when the context goes while sessions still have users; their later CloseSessions
  // calls then do nothing unless sessions have been opened again.
  sessionUsers_ = 0;
}

}  // namespace Tonmerk::Zun
