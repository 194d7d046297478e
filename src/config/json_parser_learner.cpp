// "AutoLearnerConfig".

#include "config/constants.h"
#include "config/json_keys.h"
#include "config/json_parser.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN ConfigParser";

using Config = AutoLearnerConfig;

constexpr Key<Config, float> kFloats[] = {
    {"SnrThresholdForPcmFilter", &Config::snrThresholdForPcmFilter},
    {"NoAecEcEnergyThreshold", &Config::noAecEcEnergyThreshold, 1.0F},
    {"FarFieltEnergyThreshold", &Config::farFieldEnergyThreshold},
    {"TestPcmOnCurModelUpperLimit", &Config::testPcmOnCurModelUpperLimit},
    {"TestPcmOnCurModelThreshold", &Config::testPcmOnCurModelThreshold},
    {"TestPcmOnOriModelThreshold", &Config::testPcmOnOriModelThreshold},
    {"ModelRedundanceRatioThreshold", &Config::modelRedundanceRatioThreshold},
    {"ModelRedundanceRatio", &Config::modelRedundanceRatio},
    {"EnrollPcmOnNewModelThreshold", &Config::enrollPcmOnNewModelThreshold},
    {"MostLikelySpeakerUpperLimit", &Config::mostLikelySpeakerUpperLimit},
    {"MostLikelySpeakerLowerLimit", &Config::mostLikelySpeakerLowerLimit},
    {"SuspiciousSpeakerThreshold", &Config::suspiciousSpeakerThreshold},
    {"SpecialHighScoreThreshold", &Config::specialHighScoreThreshold},
    {"LowScoreThreshold", &Config::lowScoreThreshold},
    {"CacheModelThreshold", &Config::cacheModelThreshold},
};

constexpr Key<Config, uint32_t> kCounts[] = {
    {"SpecialHighScoreNum", &Config::specialHighScoreNum},
    {"TestPcmUpdateDuration", &Config::testPcmUpdateDuration},
    {"PcmConfigNumForVerify", &Config::pcmConfigNumForVerify},
    {"HighPcmConfigNumForTrain", &Config::highPcmConfigNumForTrain},
    {"LowPcmConfigNumForTrain", &Config::lowPcmConfigNumForTrain},
    {"ModelConfigNum", &Config::modelConfigNum},
    {"ModelUpdateDuration", &Config::modelUpdateDuration},
    {"CacheModelConfigNum", &Config::cacheModelConfigNum},
};

// A key that holds the six values of a recording handler, and where each of them goes.
struct HandlerKey {
  const char* name;
  float Config::*scoreThreshold;
  float Config::*redundanceScoreThreshold;
  float Config::*modelNumThreshold;
  int32_t Config::*pcmQueueSize;
  int32_t Config::*templateQueueSize;
  float Config::*redundanceRatio;
};

constexpr HandlerKey kHandlers[] = {
    {"HighAlgModelCfg", &Config::highAlgScoreThreshold, &Config::highAlgRedundanceScoreThreshold,
     &Config::highAlgModelNumThreshold, &Config::highAlgPcmQueueSize,
     &Config::highAlgTemplateQueueSize, &Config::highAlgModelRedundanceRatio},
    {"HighAsrModelCfg", &Config::highAsrScoreThreshold, &Config::highAsrRedundanceScoreThreshold,
     &Config::highAsrModelNumThreshold, &Config::highAsrPcmQueueSize,
     &Config::highAsrTemplateQueueSize, &Config::highAsrModelRedundanceRatio},
};

void ReadHandler(const Json::Value& entry, const HandlerKey& key, Config& config) {
  const Json::Value& array = entry[key.name];
  const std::vector<float> values = ReadArray<float>(array);
  if (values.size() != 6) return;
  config.*key.scoreThreshold = values[0];
  config.*key.redundanceScoreThreshold = values[1];
  config.*key.modelNumThreshold = values[2];
  config.*key.pcmQueueSize = array[3].asInt();
  config.*key.templateQueueSize = array[4].asInt();
  config.*key.redundanceRatio = values[5];
}

// The first entry that lists `text` or the default text, so a default entry hides those after it.
const Json::Value* FindEntry(const Json::Value& section, const std::string& text) {
  if (section.isArray()) {
    ZUN_LOGI("auto learner config is array");
    for (const Json::Value& element : section) {
      if (const Json::Value* entry = FindEntry(element, text)) return entry;
    }
    return nullptr;
  }
  for (const std::string& supported : ReadArray<std::string>(section["SupportTexts"])) {
    if (supported == text || supported == Constants::DEFAULT_TEXT) return &section;
  }
  return nullptr;
}

Config ReadEntry(const Json::Value& entry) {
  Config config;
  config.scoreStrategy = static_cast<ScoreStrategyType>(entry["ScoreStrategy"].asInt());
  config.pcmFilterStrategy = static_cast<PcmFilterStrategy>(entry["PcmFilterStrategy"].asInt());
  config.learnFrequencyControl = entry.get("LearnFrequencyControl", -1).asInt();
  ReadKeys(entry, kFloats, config);
  ReadKeys(entry, kCounts, config);
  for (const HandlerKey& key : kHandlers) ReadHandler(entry, key, config);
  if (const std::vector<bool> flags = ReadArray<bool>(entry["EnableModelCfg"]); flags.size() == 3) {
    config.enableModelCfg = {flags[0], flags[1], flags[2]};
  }
  return config;
}

}  // namespace

std::optional<AutoLearnerConfig> JsonParser::ParseAutoLearnerConfig(AlgType type,
                                                                    const std::string& text) const {
  if (type > ALG_TYPE_RVECTOR_MS) return std::nullopt;
  const std::optional<Json::Value> root = ReadRoot();
  if (!root) return std::nullopt;
  const Json::Value* section = FindSection((*root)["AutoLearnerConfig"], type);
  if (section == nullptr) return std::nullopt;
  const Json::Value* entry = FindEntry(*section, text);
  if (entry == nullptr) {
    ZUN_LOGI("not support current autolearn config");
    ZUN_LOGE("check support text failed");
    return std::nullopt;
  }

  AutoLearnerConfig config = ReadEntry(*entry);
  config.algType = type;
  config.enablePcmEncrypt = IsSwitchOn((*root)["EngineConfig"]["EnablePcmEncrypt"]);
  return config;
}

}  // namespace Tonmerk::Zun
