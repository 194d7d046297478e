// What the configuration file says about a scorer for one wake-up text. docs/configuration.md has
// the keys. A number is as the file gave it unless a range is stated here.
#pragma once

#include <cfloat>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "config/zun_types.h"

namespace Tonmerk::Zun {

// Selects a threshold table.
struct ThresholdParams {
  std::string modelName;  // Constants::ENROLL_MODEL_NAME or Constants::LEARN_MODEL_NAME.
  GenderType gender = GENDER_TYPE_MALE;

  bool operator<(const ThresholdParams& other) const {
    return std::tie(modelName, gender) < std::tie(other.modelName, other.gender);
  }
};

// A row for each SNR band, and in it a column for each sensibility level.
using ThresholdTable = std::vector<std::vector<float>>;

// A table for each first-level state.
using ThresholdsByState = std::map<int32_t, ThresholdTable>;

struct CommonModelConfig {
  std::string text;
  std::vector<float> snrThreshold;  // The limits between the SNR bands, ascending.
  float secondChanceDelta = 0.0F;
  float secondChanceThreshold = 0.0F;
  float genderRecognitionThreshold = 0.0F;
  ThresholdTable userEventDelta;
  std::map<ThresholdParams, ThresholdsByState> modelThresholds;
  float lowVolumeThres = FLT_MAX;  // FLT_MAX: quiet utterances use the tables like any other.
};

struct GmmModelConfig : CommonModelConfig {
  std::string ubmModelName = "zun_model_03.pb";
  std::string maleUbmModelName = "zun_model_08.pb";
  std::string femaleUbmModelName = "zun_model_09.pb";
  float nearFieldSnrThreshold = 0.0F;
  float nearFieldEnergyThreshold = 0.0F;
};

// The steps that an embedding goes through before it is scored.
struct EnableScoreCfg {
  bool lda = true;
  bool subtractMean = true;
  bool normalize = true;
  bool divideBySqrtDim = true;
};

// Serves the x-vector and the r-vector scorers alike.
struct XvectorModelConfig : CommonModelConfig {
  std::string ldaModelName = "zun_model_04.pb";
  std::string pldaModelName = "zun_model_05.pb";
  std::string meanVectorName = "zun_model_06.pb";

  // The network.
  std::string nnetModelName = "zun_model_07.pb";
  std::string cacheCpuName = "zun_model_10.pb";
  std::string npuLibraryPath;  // A path of the device.
  NnetComputeType nnetComputeType = NNET_COMPUTE_TYPE_NPU;
  int32_t nnetLibType = 0;
  int32_t npuInitType = 0;
  std::vector<int32_t> npuTimeOut;      // Milliseconds, by service state.
  std::vector<int32_t> npuLoadTimeOut;  // Likewise.
  int32_t nnetInputFrameNum = 200;      // 200 to 1000.
  uint32_t nnetOutputVectorDim = 512;   // 256 to 512.
  bool npuLoadAsyn = false;
  bool npuComputeAsyn = false;

  // The front end.
  FeatureExtractAlgType featureExtractAlgType = FEATURE_EXTRACT_MFCC;
  bool enableDbNorm = true;
  bool enableDelSil = true;
  int32_t cmvnWindowSize = 300;
  bool cmvnCenter = true;
  bool cmvnNormalize = false;
  float vadEnergyThreshold = 5.5F;
  float vadEnergyMeanScale = 0.5F;
  float vadProportionThreshold = 0.7F;
  int32_t vadFramesContext = 5;

  // Scoring.
  IVectorScoreAlgType iVectorScoreAlgType = SCORE_ALG_PLDA;
  EnableScoreCfg enableScoreCfg;
  uint32_t ldaDimension = 280;
  float normalizeRatio = 2.0F;
  float pldaSmoothCovariance = 0.1F;
  std::vector<float> aecTdScoreRatio;  // Without echo cancellation, then with it.
  std::vector<float> aecTdEcEnergyThreshold;
  std::vector<float> enrollCheckThreshold;
  float distinguishThres = -FLT_MAX;
  int32_t modelWeightAdpt = 0;
  float modelWeightThres = FLT_MAX;

  // How many values an embedding, and so a stored model, has.
  uint32_t EmbeddingDim() const { return enableScoreCfg.lda ? ldaDimension : nnetOutputVectorDim; }
};

}  // namespace Tonmerk::Zun
