// "EngineConfig", "SecondChance" and "StateConfig".

#include <algorithm>

#include "config/constants.h"
#include "config/json_keys.h"
#include "config/json_parser.h"
#include "platform/log.h"
#include "utils/string_util.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN ConfigParser";

constexpr float kMaxSwitchThreshold = 10000.0F;
constexpr Json::ArrayIndex kNnetModelConfigSize = 7;

constexpr Key<EngineConfig, bool> kEngineSwitches[] = {
    {"EnableAutoLearn", &EngineConfig::enableAutoLearn},
    {"EnableSecondChance", &EngineConfig::enableSecondChance},
    {"EnableGenderRecognition", &EngineConfig::enableGenderRecognition},
    {"EnablePcmEncrypt", &EngineConfig::enablePcmEncrypt},
    {"AlgModelInSafeZone", &EngineConfig::algModelInSafeZone},
    {"AecUseComposite", &EngineConfig::aecUseComposite},
    {"AecUseGmm", &EngineConfig::aecUseGmm},
    {"EnableGmmVerifyResult", &EngineConfig::enableGmmVerifyResult, true},
    {"HighLevelUseGmm", &EngineConfig::highLevelUseGmm, true},
    {"FilterEnable", &EngineConfig::filterEnable},
};

constexpr Key<StateConfig, uint32_t> kL2Durations[] = {
    {"TimeElapseFromConditionAOccurred", &StateConfig::timeElapseFromConditionAOccurred},
    {"RevisingDisabledDuration", &StateConfig::revisingDisabledDuration},
    {"Kws2NotSuccDuration", &StateConfig::kws2NotSuccDuration},
};

constexpr Key<StateConfig, uint32_t> kL3Counts[] = {
    {"NumConfigOfInitToNormal", &StateConfig::numConfigOfInitToNormal},
    {"NumConfigOfLatestVerification", &StateConfig::numConfigOfLatestVerification},
    {"NumConfigOfNormalToAttacking", &StateConfig::numConfigOfNormalToAttacking},
    {"NumConfigOfAttackingToNormal", &StateConfig::numConfigOfAttackingToNormal},
    {"NumConfigOfTotalVerification", &StateConfig::numConfigOfTotalVerification},
    {"TimeoutConfigOfAttacking", &StateConfig::timeoutConfigOfAttacking},
    {"SuccessiveNumConfigOfForceEnterAttacking",
     &StateConfig::successiveNumConfigOfForceEnterAttacking},
    {"SuccessiveNumConfigOfForceExitAttacking",
     &StateConfig::successiveNumConfigOfForceExitAttacking},
};

constexpr Key<StateConfig, float> kL3Thresholds[] = {
    {"EnrollModelThresholdOfInitToNormal", &StateConfig::enrollModelThresholdOfInitToNormal},
    {"EnrollModelThresholdOfNormalToAttacking",
     &StateConfig::enrollModelThresholdOfNormalToAttacking},
    {"EnrollModelThresholdOfAttackingToNormal",
     &StateConfig::enrollModelThresholdOfAttackingToNormal},
    {"EnrollModelThresholdOfForceEnterAttacking",
     &StateConfig::enrollModelThresholdOfForceEnterAttacking},
    {"EnrollModelThresholdOfForceExitAttacking",
     &StateConfig::enrollModelThresholdOfForceExitAttacking},
};

// Unlike the model entries, a text without an entry here does not fall back to the default text.
void ParseEngineAlgTypeConfig(const Json::Value& entries, const std::string& text,
                              EngineConfig& config) {
  if (!entries.isArray()) return;
  const std::string wanted = text.empty() ? Constants::DEFAULT_TEXT : text;
  for (const Json::Value& entry : entries) {
    if (entry["Text"].asString() != wanted) continue;
    config.algType = ReadEnum(entry["AlgType"], ALG_TYPE_RVECTOR_MS);
    config.textAlgType = ReadEnum(entry["TextAlgType"], TEXT_ALG_TYPE_BOTH);
    return;
  }
}

int32_t ReadSelector(const Json::Value& value, int32_t last) {
  const int32_t selector = ReadEnum(value, last);
  if (selector != value.asInt()) ZUN_LOGE("type value is invalid, use default");
  return selector;
}

NnetModelConfig ParseNnetModelConfig(const Json::Value& values) {
  if (!values.isArray()) return {};
  if (values.size() != kNnetModelConfigSize) {
    ZUN_LOGE("nnet model cfg size is invalid, %{public}u", values.size());
    return {};
  }
  return {.nnetModelName = values[0].asString(),
          .cacheCpuName = values[1].asString(),
          .nnetComputeType = static_cast<NnetComputeType>(ReadSelector(values[2], 4)),
          .nnetLibType = ReadSelector(values[3], 2),
          .npuInitType = ReadSelector(values[4], 2),
          .nnetInputFrameNum = values[5].asInt(),
          .nnetOutputVectorDim = values[6].asUInt()};
}

RecordingRecognitionConfig ParseRecordingRecognitionCfg(const Json::Value& node) {
  RecordingRecognitionConfig config;
  config.enable = node["Enable"].asBool();
  config.threshold = node.get("Threshold", config.threshold).asFloat();
  config.nnetModelConfig = ParseNnetModelConfig(node["NnetModelConfig"]);
  return config;
}

}  // namespace

std::optional<Json::Value> JsonParser::ReadRoot() const {
  Json::Value root;
  if (!Speech::Utils::StringUtil::ParseJsonFile(FilePath(), root)) return std::nullopt;
  return root;
}

std::optional<EngineConfig> JsonParser::ParseEngineConfig(const std::string& text) const {
  const std::optional<Json::Value> root = ReadRoot();
  if (!root) return std::nullopt;
  const Json::Value& node = (*root)["EngineConfig"];

  EngineConfig config;
  ParseEngineAlgTypeConfig(node["AlgConfig"], text, config);
  config.version = node["Version"].asString();
  ReadKeys(node, kEngineSwitches, config);
  config.algSwSnrThreshold =
      std::clamp(node["AlgSwSnrThreshold"].asFloat(), -kMaxSwitchThreshold, kMaxSwitchThreshold);
  config.algSwEnergyThreshold =
      std::clamp(node["AlgSwEnergyThreshold"].asFloat(), 0.0F, kMaxSwitchThreshold);
  config.algSwStrategy = node["AlgSwStrategy"].asInt() == 0 ? 0 : 1;
  config.filterCutoffFreq = node["FilterCutoffFreq"].asFloat();

  const Json::Value& fusion = node["BackendFusionStrategy"];
  config.backendFusionStrategy = ReadEnum(fusion, BACKEND_FUSION_MERGE);
  if (config.backendFusionStrategy != fusion.asInt()) {
    ZUN_LOGW("invalid backend fusion strategy, use default");
  }

  config.recordingRecognitionConfig = ParseRecordingRecognitionCfg(node["RecordingRecognition"]);
  return config;
}

std::optional<SecondChanceConfig> JsonParser::ParseSecondChanceConfig() const {
  const std::optional<Json::Value> root = ReadRoot();
  if (!root) return std::nullopt;
  const Json::Value& node = (*root)["SecondChance"];
  return SecondChanceConfig{.timeDuration = node["TimeDuration"].asInt(),
                            .timeElapseFromEnroll = node["TimeElapseFromEnroll"].asInt()};
}

std::optional<StateConfig> JsonParser::ParseStateConfig() const {
  const std::optional<Json::Value> root = ReadRoot();
  if (!root) {
    ZUN_LOGE("Parse json config file failed");
    return std::nullopt;
  }
  StateConfig config;
  if (!root->isMember("StateConfig")) {
    ZUN_LOGI("No state config, use default");
    return config;
  }

  // Once the section is there, it has to be complete: a key left out reads 0.
  const Json::Value& node = (*root)["StateConfig"];
  config.shortTermDuration = node["L1StateSwitchConfig"]["ShortTermDuration"].asUInt();
  ReadKeys(node["L2StateSwitchConfig"], kL2Durations, config);
  ReadKeys(node["L3StateSwitchConfig"], kL3Counts, config);
  ReadKeys(node["L3StateSwitchConfig"], kL3Thresholds, config);
  if (config.numConfigOfLatestVerification == 0) {
    ZUN_LOGW("config l3 n value is error, use default");
    config.numConfigOfLatestVerification = StateConfig().numConfigOfLatestVerification;
  }
  return config;
}

}  // namespace Tonmerk::Zun
