// "ModelConfig".

#include <cfloat>

#include "config/constants.h"
#include "config/json_keys.h"
#include "config/json_parser.h"
#include "config/zun_state.h"
#include "config/zun_types.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN ConfigParser";

constexpr auto kLastNnetComputeType = static_cast<NnetComputeType>(5);
constexpr int32_t kMinInputFrames = 200;
constexpr int32_t kMaxInputFrames = 1000;
constexpr uint32_t kMinOutputDim = 256;
constexpr uint32_t kMaxOutputDim = 512;

constexpr Key<CommonModelConfig, float> kCommonFloats[] = {
    {"SecondChanceDelta", &CommonModelConfig::secondChanceDelta},
    {"SecondChanceThreshold", &CommonModelConfig::secondChanceThreshold},
    {"GenderRecognitionThreshold", &CommonModelConfig::genderRecognitionThreshold},
    {"LowVolumeThres", &CommonModelConfig::lowVolumeThres, FLT_MAX},
};

constexpr Key<GmmModelConfig, std::string> kGmmNames[] = {
    {"UbmModelName", &GmmModelConfig::ubmModelName, ""},
    {"MaleUbmModelName", &GmmModelConfig::maleUbmModelName, ""},
    {"FemaleUbmModelName", &GmmModelConfig::femaleUbmModelName, ""},
};

constexpr Key<XvectorModelConfig, std::string> kXvectorNames[] = {
    {"LdaModelName", &XvectorModelConfig::ldaModelName, ""},
    {"PldaModelName", &XvectorModelConfig::pldaModelName, ""},
    {"MeanVectorName", &XvectorModelConfig::meanVectorName, ""},
    {"NnetModelName", &XvectorModelConfig::nnetModelName, ""},
    {"CacheCpuName", &XvectorModelConfig::cacheCpuName, "zun_model_10.pb"},
    {"NpuLibraryPath", &XvectorModelConfig::npuLibraryPath, "/system/lib64/libphone_kws.so"},
};

constexpr Key<XvectorModelConfig, bool> kXvectorSwitches[] = {
    {"NpuLoadAsyn", &XvectorModelConfig::npuLoadAsyn, true},
    {"NpuComputeAsyn", &XvectorModelConfig::npuComputeAsyn, false},
    {"CmvnCenter", &XvectorModelConfig::cmvnCenter, true},
    {"CmvnNormlize", &XvectorModelConfig::cmvnNormalize, true},
};

constexpr Key<XvectorModelConfig, int32_t> kXvectorInts[] = {
    {"NnetLibType", &XvectorModelConfig::nnetLibType},
    {"NpuInitType", &XvectorModelConfig::npuInitType},
    {"NnetInputFrameNum", &XvectorModelConfig::nnetInputFrameNum, kMinInputFrames},
    {"CmvnWindowSize", &XvectorModelConfig::cmvnWindowSize, 300},
    {"VadFramesContext", &XvectorModelConfig::vadFramesContext, 5},
    {"ModelWeightAdpt", &XvectorModelConfig::modelWeightAdpt},
};

constexpr Key<XvectorModelConfig, uint32_t> kXvectorDimensions[] = {
    {"NnetOutputVectorDim", &XvectorModelConfig::nnetOutputVectorDim, kMaxOutputDim},
    {"LdaDimension", &XvectorModelConfig::ldaDimension, 280},
};

constexpr Key<XvectorModelConfig, float> kXvectorFloats[] = {
    {"VadEnergyThreshold", &XvectorModelConfig::vadEnergyThreshold, 5.5F},
    {"VadEnergyMeanScale", &XvectorModelConfig::vadEnergyMeanScale, 0.5F},
    {"VadProportionThreshold", &XvectorModelConfig::vadProportionThreshold, 0.7F},
    {"NormalizeRatio", &XvectorModelConfig::normalizeRatio, 2.0F},
    {"PldaSmoothCovariance", &XvectorModelConfig::pldaSmoothCovariance, 0.1F},
    {"DistinguishThres", &XvectorModelConfig::distinguishThres, -FLT_MAX},
    {"ModelWeightThres", &XvectorModelConfig::modelWeightThres, FLT_MAX},
};

// Appends to the rows that `table` has.
void Get2DimFloatArray(const Json::Value& rows, ThresholdTable& table) {
  for (const Json::Value& row : ElementsOf(rows)) table.push_back(ReadArray<float>(row));
}

// Either one table for both first-level states, or a list of {"L1State", "Threshold"}.
ThresholdsByState ParseModelThreshold(const Json::Value& value) {
  ThresholdsByState tables;
  if (value[0].isArray()) {
    Get2DimFloatArray(value, tables[L1_STATE_SHORT_TERM]);
    tables[L1_STATE_LONG_TERM] = tables[L1_STATE_SHORT_TERM];
    return tables;
  }
  if (value.empty()) tables.try_emplace(L1_STATE_SHORT_TERM);
  for (const Json::Value& entry : value) {
    const int32_t state = entry["L1State"].asInt();
    if (state == L1_STATE_SHORT_TERM || state == L1_STATE_LONG_TERM) {
      Get2DimFloatArray(entry["Threshold"], tables[state]);
    }
  }
  return tables;
}

CommonModelConfig ReadCommon(const Json::Value& entry, const std::string& text) {
  CommonModelConfig config;
  config.text = text;
  config.snrThreshold = ReadArray<float>(entry["SnrThreshold"]);
  ReadKeys(entry, kCommonFloats, config);
  Get2DimFloatArray(entry["UserEventDelta"], config.userEventDelta);
  for (const GenderType gender : {GENDER_TYPE_MALE, GENDER_TYPE_FEMALE}) {
    const Json::Value& node =
        gender == GENDER_TYPE_FEMALE && entry.isMember("Female") ? entry["Female"] : entry;
    config.modelThresholds[{Constants::ENROLL_MODEL_NAME, gender}] =
        ParseModelThreshold(node["EnrollModelThreshold"]);
    config.modelThresholds[{Constants::LEARN_MODEL_NAME, gender}] =
        ParseModelThreshold(node["LearnModelThreshold"]);
  }
  return config;
}

void ResetInvalidNetworkShape(XvectorModelConfig& config) {
  if (config.nnetInputFrameNum < kMinInputFrames || config.nnetInputFrameNum > kMaxInputFrames) {
    ZUN_LOGW("invalid nnet input frame num, %{public}d", config.nnetInputFrameNum);
    config.nnetInputFrameNum = kMinInputFrames;
  }
  if (config.nnetOutputVectorDim < kMinOutputDim || config.nnetOutputVectorDim > kMaxOutputDim) {
    ZUN_LOGW("invalid nnet output vector num, %{public}d",
             static_cast<int32_t>(config.nnetOutputVectorDim));
    config.nnetOutputVectorDim = kMaxOutputDim;
  }
}

}  // namespace

const Json::Value* JsonParser::FindSection(const Json::Value& sections, AlgType type) {
  const char* name = AlgTypeName(type);
  if (*name != '\0' && sections.isMember(name)) return &sections[name];
  ZUN_LOGI("Not support alg type %{public}d", type);
  return nullptr;
}

std::optional<Json::Value> JsonParser::ReadModelEntry(AlgType type, const std::string& text) const {
  const std::optional<Json::Value> root = ReadRoot();
  if (!root) {
    ZUN_LOGE("Parse json config file failed");
    return std::nullopt;
  }
  const Json::Value* section = FindSection((*root)["ModelConfig"], type);
  if (section == nullptr) {
    ZUN_LOGE("Check config exist failed");
    return std::nullopt;
  }
  std::optional<Json::Value> fallback;
  for (const Json::Value& entry : ElementsOf(*section)) {
    const std::string entryText = entry["Text"].asString();
    if (entryText == text) return entry;
    if (entryText == Constants::DEFAULT_TEXT) fallback = entry;
  }
  return fallback;
}

std::optional<CommonModelConfig> JsonParser::ParseCommModelConfig(AlgType type,
                                                                  const std::string& text) const {
  const std::optional<Json::Value> entry = ReadModelEntry(type, text);
  if (!entry) return std::nullopt;
  return ReadCommon(*entry, text);
}

std::optional<GmmModelConfig> JsonParser::ParseGmmModelConfig(const std::string& text) const {
  const std::optional<Json::Value> entry = ReadModelEntry(ALG_TYPE_GMM, text);
  if (!entry) return std::nullopt;
  GmmModelConfig config{ReadCommon(*entry, text)};
  ReadKeys(*entry, kGmmNames, config);
  // The format has these two as whole numbers.
  config.nearFieldEnergyThreshold =
      static_cast<float>(entry->get("NearFieldEnergyThreshold", 5).asUInt());
  config.nearFieldSnrThreshold =
      static_cast<float>(entry->get("NearFieldSnrThreshold", 10).asUInt());
  return config;
}

std::optional<XvectorModelConfig> JsonParser::ParseXvectorModelConfig(
    const std::string& text) const {
  const std::optional<Json::Value> found = ReadModelEntry(ALG_TYPE_XVECTOR, text);
  if (!found) return std::nullopt;
  const Json::Value& entry = *found;

  XvectorModelConfig config{ReadCommon(entry, text)};
  ReadKeys(entry, kXvectorNames, config);
  ReadKeys(entry, kXvectorSwitches, config);
  ReadKeys(entry, kXvectorInts, config);
  ReadKeys(entry, kXvectorDimensions, config);
  ReadKeys(entry, kXvectorFloats, config);
  ResetInvalidNetworkShape(config);

  config.nnetComputeType = ReadEnum(entry["NnetComputeType"], kLastNnetComputeType);
  config.featureExtractAlgType =
      ReadEnum(entry["FeatureExtractAlgType"], FEATURE_EXTRACT_SPECTROGRAM);
  config.iVectorScoreAlgType = ReadEnum(entry["IVectorScoreAlgType"], SCORE_ALG_COSINE);

  // JSON booleans, not switches.
  config.enableDbNorm = entry.get("EnableDbNorm", true).asBool();
  config.enableDelSil = entry.get("EnableDelSil", true).asBool();
  if (const std::vector<bool> steps = ReadArray<bool>(entry["EnableScoreCfg"]); steps.size() == 4) {
    config.enableScoreCfg = {steps[0], steps[1], steps[2], steps[3]};
  }

  config.npuTimeOut = ReadArray<int32_t>(entry["NpuTimeOut"]);
  config.npuLoadTimeOut = ReadArray<int32_t>(entry["NpuLoadTimeOut"]);
  config.aecTdScoreRatio = ReadArray<float>(entry["AecTDScoreRation"]);
  config.aecTdEcEnergyThreshold = ReadArray<float>(entry["AecTDECEnergyThreshold"]);
  config.enrollCheckThreshold = ReadArray<float>(entry["EnrollCheckThreshold"]);
  return config;
}

}  // namespace Tonmerk::Zun
