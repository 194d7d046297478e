#include "engine/engine_core.h"

#include <utility>

#include <json/value.h>

#include "config/config_parser.h"
#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "config/text_dir_parser.h"
#include "config/zun_models_info_mgr.h"
#include "engine/data_dir.h"
#include "engine/engine_log.h"
#include "engine/session.h"
#include "utils/exception_barrier.h"
#include "utils/file_lock.h"
#include "utils/file_util.h"
#include "utils/string_util.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::FileUtil;
using Speech::Utils::RunGuarded;

constexpr uint32_t kMaxEnrollNum = 5;

// `info` with its paths resolved, or nothing when it is not valid.
std::optional<ZunInitInfo> CheckInitParams(ZunInitInfo info) {
  const auto resolve = [](std::string& path) {
    path = FileUtil::GetRealPath(path);
    return !path.empty();
  };
  const bool valid = resolve(info.modelDir) && resolve(info.dataDir) &&
                     (info.taPath.empty() || resolve(info.taPath)) && info.enrollNum >= 1 &&
                     info.enrollNum <= kMaxEnrollNum && (info.runMode == 0 || info.runMode == 1);
  return valid ? std::optional(std::move(info)) : std::nullopt;
}

std::optional<TextDirs> ParseTextDirMap(const std::string& json) {
  if (json.empty()) return std::nullopt;
  Json::Value root;
  if (!Speech::Utils::StringUtil::ParseJsonStr(json, root)) {
    ZUN_LOGW("ParseTextDirMap failed");
    return std::nullopt;
  }
  const auto entries = TextDirParser::ReadEntries(root);
  if (!entries) return std::nullopt;
  TextDirs dirs;
  for (const auto& entry : *entries) dirs.emplace(entry.text, entry.directory);
  return dirs;
}

}  // namespace

EngineCore::EngineCore(Speech::Utils::MsgHandleThread& worker, int32_t engineId)
    : worker_(worker), engineId_(engineId) {}

EngineCore::~EngineCore() = default;

ErrorCode EngineCore::Init(const ZunInitInfo& hostInfo) {
  const std::optional<ZunInitInfo> info = CheckInitParams(hostInfo);
  if (!info) {
    ZUN_LOGE("invalid params!");
    return ERROR_CODE_INVALID_PARAM;
  }
  const std::scoped_lock lock(lifecycleMutex_);
  if (status_.state != ENGINE_STATE_CREATED) {
    ZUN_LOGW("Wrong state, init failed");
    return ERROR_CODE_WRONG_STATE;
  }
  // Each process would rewrite the stores whole from what it read, so one alone may have them.
  // The folder that holds them is locked, since the data directory may be only one way to it.
  using Speech::Utils::FileLock;
  const std::string zunDir = info->dataDir + Constants::ZUN_DIR;
  if (!FileUtil::CheckAndCreateDir(zunDir)) {
    ZUN_LOGE("Make zun dir failed");
    status_.state = ENGINE_STATE_INIT_FAILED;
    return ERROR_CODE_FAILED;
  }
  switch (FileLock::Take(zunDir, dirLock_)) {
    case FileLock::Outcome::kHeld:
      break;
    case FileLock::Outcome::kBusy:
      ZUN_LOGE("%{public}s is in use by another process", info->dataDir);
      return ERROR_CODE_WRONG_STATE;
    case FileLock::Outcome::kFailed:
      ZUN_LOGE("%{public}s cannot be locked", info->dataDir);
      return ERROR_CODE_FILE_ERROR;
  }
  status_.state = ENGINE_STATE_INITIALIZING;
  // The other engines of this process on the folder wait, and this one waits for them: what the
  // start tidies up or completes may be what another is in the middle of.
  const FileLock::Turn turn = FileLock::TakeTurn(dirLock_);
  if (const ErrorCode result =
          RunGuarded("Init", ERROR_CODE_FAILED, [&] { return StartSession(*info); });
      result != ERROR_CODE_SUCCESS) {
    status_.state = ENGINE_STATE_INIT_FAILED;
    SetSession(nullptr);
    return result;
  }
  ZUN_LOGI("Init ok");
  return ERROR_CODE_SUCCESS;
}

ErrorCode EngineCore::StartSession(const ZunInitInfo& info) {
  SetProfile({info.dataDir, std::nullopt});
  const auto history = HistoryInfoMgr::GetInst(info.dataDir);
  if (!history) return ERROR_CODE_NO_MEMORY;
  const HistoryInfoMgr::WriteBatch batch(history);
  history->ReLoad();
  history->InitZunStateInfo();
  history->InitZunInfo(ALG_TYPE_GMM);
  history->WriteStr(Constants::ENG_INFO, Constants::SET_AREA, info.area);

  if (auto dirs = ParseTextDirMap(info.textDirMap)) textDirs_ = std::move(*dirs);
  ConfigParser::RemovePlainCopies(info.dataDir);

  const DataDir dataDir(info.dataDir);
  if (!dataDir.MakeZunDirs()) {
    ZUN_LOGE("Make zun dir failed");
    return ERROR_CODE_FAILED;
  }
  dataDir.MigrateLegacyModel();

  if (const ErrorCode result = InitComponents(info); result != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("Init failed, ret %{public}d", result);
    return result;
  }
  // Before the thread starts, since requests may be waiting for it.
  status_.state = ENGINE_STATE_READY;
  return worker_.Start() ? ERROR_CODE_SUCCESS : ERROR_CODE_FAILED;
}

ErrorCode EngineCore::InitComponents(const ZunInitInfo& info) {
  const ConfigParser parser(info.modelDir, info.dataDir);
  const std::optional<EngineConfig> config = parser.GetEngineConfig(info.wakeupText);
  if (!config) {
    ZUN_LOGE("Engine config is null, init failed");
    ZUN_LOGE("get engine config failed");
    return ERROR_CODE_FAILED;
  }
  SetProfile({info.dataDir, config});

  auto session = std::make_unique<Session>(info, *config, textDirs_, status_);
  const ErrorCode result = session->Init(parser, worker_);
  if (result == ERROR_CODE_SUCCESS) SetSession(std::move(session));
  return result;
}

void EngineCore::Release() {
  if (Inherited()) {
    static_cast<void>(session_.release());
    return;
  }
  const std::scoped_lock lock(lifecycleMutex_);
  worker_.Stop(IZunEngine::ENGINE_MSG_QUIT);
  SetSession(nullptr);
  // After the session has gone, because a learning posts its result as it ends.
  worker_.DiscardPendingMsgs();
  status_.state = ENGINE_STATE_CREATED;

  // Other engines on this directory hold the stores themselves, and keep them.
  const auto profile = Profile();
  HistoryInfoMgr::ReleaseSelf(profile->dataDir);
  ZunModelsInfoMgr::ReleaseSelf(profile->dataDir);
  dirLock_.reset();
  ZUN_LOGI("Zun info mgr release");
}

std::optional<EngineCore::Message> EngineCore::HandleMsg(const Message& msg) {
  if (!session_) {
    ZUN_LOGW("Invalid state %{public}d", status_.state.load());
    return std::nullopt;
  }
  std::optional<Message> reply = session_->Handle(msg);
  if (reply) reply->senderId = engineId_;
  return reply;
}

void EngineCore::HandleWakeupResult() {
  const std::scoped_lock lock(sessionMutex_);
  if (session_) {
    session_->HandleWakeupResult();
  } else {
    ZUN_LOGE("Alg component is null");
  }
}

std::shared_ptr<const EngineProfile> EngineCore::Profile() const {
  const std::scoped_lock lock(profileMutex_);
  return profile_;
}

void EngineCore::SetProfile(EngineProfile profile) {
  const std::scoped_lock lock(profileMutex_);
  profile_ = std::make_shared<EngineProfile>(std::move(profile));
}

// The old session, which may have a learning to wait for, ends after the lock is given up.
void EngineCore::SetSession(std::unique_ptr<Session> session) {
  const std::scoped_lock lock(sessionMutex_);
  session_.swap(session);
}

}  // namespace Tonmerk::Zun
