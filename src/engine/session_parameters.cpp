// SetParameter and UpdateConfig. Keys take effect in the order in which they are read here.
#include "config/constants.h"
#include "config/threshold_manager.h"
#include "engine/engine_log.h"
#include "engine/engine_profile.h"
#include "engine/host_json.h"
#include "engine/session.h"
#include "learning/alg_group_learner.h"
#include "utils/meta_keys.h"
#include "utils/string_util.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::StringUtil;
using Zelkor::Media::Utils::MediaMeta;

MediaMeta Parameter(const char* key, int32_t value) {
  MediaMeta meta;
  meta.SetInt32(key, value);
  return meta;
}

}  // namespace

void Session::HandleSetParameterMsg(const std::string& json) {
  Json::Value parameters;
  if (!StringUtil::ParseJsonStr(json, parameters) || !parameters.isObject()) {
    ZUN_LOGW("parseSetupParams, use default params");
    return;
  }
  SetEngineParameters(parameters);
  SetComponentParameters(parameters);
}

void Session::SetEngineParameters(const Json::Value& parameters) {
  if (const auto bypass = ReadBool(parameters, "set_bypass")) {
    status_.bypass = *bypass;
    ZUN_LOGI("Set engine bypass %{public}d", *bypass);
  }
  if (const auto reEnroll = ReadBool(parameters, "set_reenroll")) {
    status_.reEnroll = *reEnroll;
    ZUN_LOGI("Set engine reEnroll %{public}d", *reEnroll);
  }
  if (ReadBool(parameters, "set_wakeup_finish_result").value_or(false)) HandleWakeupResult();
}

void Session::SetComponentParameters(const Json::Value& parameters) {
  if (const auto level = ReadInt(parameters, MetaKey::kSensibility)) SetSensibility(*level);

  if (const auto action = ReadInt(parameters, MetaKey::kProcNnetModel)) {
    ZUN_LOGI("proc nnet model, value %{public}d", *action);
    if (*action == 0 || *action == 1) {
      component_->SetParameter(Parameter(MetaKey::kProcNnetModel, *action));
    }
  }
  if (const auto flag = ReadInt(parameters, MetaKey::kReenrollStateFlag)) {
    if (learner_) learner_->SetParameter(Parameter(MetaKey::kReenrollStateFlag, *flag));
    ZUN_LOGI("Set reenroll state %{public}d", *flag);
  }
  if (const auto flag = ReadInt(parameters, MetaKey::kAecFlag)) {
    const MediaMeta meta = Parameter(MetaKey::kAecFlag, *flag);
    component_->SetParameter(meta);
    if (learner_) learner_->SetParameter(meta);
    ZUN_LOGI("Set aec flag %{public}d", *flag);
  }
  if (const auto userId = ReadString(parameters, MetaKey::kReenrollUserId)) {
    MediaMeta meta;
    meta.SetString(MetaKey::kReenrollUserId, *userId);
    component_->SetParameter(meta);
  }
  if (const auto newUser = ReadBool(parameters, MetaKey::kReenrollNewUserFlag)) {
    component_->SetParameter(Parameter(MetaKey::kReenrollNewUserFlag, *newUser ? 1 : 0));
    if (*newUser && HasUsers(config_.algType)) recordings_.Clear();
  }
}

void Session::SetSensibility(int32_t level) {
  if (level < kLowestSensibility || level > kHighestSensibility) level = kDefaultSensibility;
  for (const auto& [key, manager] : thresholdManagers_) manager->SetSensibility(level);
  const MediaMeta meta = Parameter(MetaKey::kSensibility, level);
  component_->SetParameter(meta);
  if (learner_) learner_->SetParameter(meta);
  ZUN_LOGI("Set engine sensibility %{public}d", level);
}

ErrorCode Session::HandleUpdateConfig(const std::string& json) {
  Json::Value request;
  if (!StringUtil::ParseJsonStr(json, request)) {
    ZUN_LOGW("parse update config json failed");
    return ERROR_CODE_SUCCESS;
  }
  const int32_t enrollNum = ReadInt(request, "EnrollNum").value_or(0);
  const std::string wakeupPhrase = ReadString(request, "WakeupPhrase").value_or("");
  const std::string textPhrase = ReadString(request, "ZunTextPhrase").value_or("");

  // A request that names no phrase asks for nothing, and hosts send one to wait for the engine.
  if (enrollNum < 1 || wakeupPhrase.empty()) {
    ZUN_LOGE("update config, params is invalid");
    return ERROR_CODE_SUCCESS;
  }
  // Only a scorer that keeps a table of thresholds for each phrase cannot score it without one;
  // the others have what they need from Init, and a phrase that the configuration has no table
  // for leaves nothing undone.
  const ErrorCode unprepared =
      HasPhraseThresholds(config_.algType) ? ERROR_CODE_FAILED : ERROR_CODE_SUCCESS;
  if (!UpdateThresholdManager(wakeupPhrase)) {
    ZUN_LOGE("update wakeup phrase threshold mgr failed");
    return unprepared;
  }
  if (!textPhrase.empty() && !UpdateThresholdManager(Constants::DEFAULT_TEXT)) {
    ZUN_LOGE("update asr text phrase threshold mgr failed");
    return unprepared;
  }
  const ErrorCode result =
      component_->InitAlgorithm(wakeupPhrase, textPhrase, enrollNum, thresholdManagers_);
  if (result != ERROR_CODE_SUCCESS) ZUN_LOGE("init algorithm failed");
  return result;
}

bool Session::UpdateThresholdManager(const std::string& text) {
  const ZunTextAlgConfig key{config_.algType, text};
  if (thresholdManagers_.contains(key) || AddThresholdManager(key) == ERROR_CODE_SUCCESS) {
    return true;
  }
  ZUN_LOGE("threshold manager init failed");
  return false;
}

}  // namespace Tonmerk::Zun
