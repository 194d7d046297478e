#include "embedding/xvector/pipeline_settings.h"

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "config/constants.h"
#include "embedding/pipeline/kaldi_feature_extract_decorator.h"
#include "platform/device_path.h"
#include "platform/log.h"
#include "utils/file_util.h"

namespace Tonmerk::Zun {
namespace {

using Platform::DevicePath;

constexpr char kLogTag[] = "ZUN IvectorImplement";

constexpr int32_t kDefaultRunTimeOutMs = 400;
// By service state: somebody is waiting for a verification.
constexpr std::array kDefaultLoadTimeOutMs = {1000, 3000, 3000};
constexpr size_t kServiceStates = kDefaultLoadTimeOutMs.size();

std::string GetNnetModelPath(const std::string& modelDir, const std::string& name) {
  for (const std::string& path :
       {modelDir + name, modelDir + Constants::IVECTOR_DM_NAME,
        DevicePath(Constants::ODM_AUDIO_DIR + name), DevicePath(Constants::IVECTOR_DM_ODM_FILE)}) {
    if (Speech::Utils::FileUtil::FileExist(path)) return path;
  }
  return DevicePath(Constants::IVECTOR_DM_VENDOR_FILE);
}

std::shared_ptr<IFeatureExtract> CreateFeatureExtract(const XvectorModelConfig& model) {
  auto frontEnd = FeatureExtractFactory::CreateFeatureExtract(model.featureExtractAlgType);
  if (!frontEnd) return nullptr;
  return std::make_shared<KaldiFeatureExtractDecorator>(
      std::move(frontEnd), CmvnOptions{model.cmvnWindowSize, model.cmvnCenter, model.cmvnNormalize},
      VadOptions{model.vadEnergyThreshold, model.vadEnergyMeanScale, model.vadProportionThreshold,
                 model.vadFramesContext});
}

bool IsServiceState(int32_t state) { return static_cast<size_t>(state) < kServiceStates; }

int32_t GetRunTimeOutMs(const XvectorModelConfig& model, int32_t state) {
  if (IsServiceState(state) && model.npuTimeOut.size() == kServiceStates) {
    return model.npuTimeOut[state];
  }
  ZUN_LOGW("Service state or npu timeout is invalid");
  return kDefaultRunTimeOutMs;
}

int32_t GetLoadTimeOutMs(const XvectorModelConfig& model, int32_t state) {
  if (!IsServiceState(state)) {
    ZUN_LOGW("Service state (%{public}d) is invalid", state);
    return kDefaultLoadTimeOutMs.front();
  }
  if (model.npuLoadTimeOut.size() == kServiceStates) return model.npuLoadTimeOut[state];
  ZUN_LOGW("npu load timeout is not configed");
  return kDefaultLoadTimeOutMs[state];
}

}  // namespace

KaldiAlgorithmConfig InitKaldiConfig(const AlgorithmConfig& config,
                                     const XvectorModelConfig& modelConfig) {
  const XvectorModelConfig& model = modelConfig;
  const std::string dir = config.modelDir + Constants::IVECTOR_DIR;
  return {
      .modelDir = config.modelDir,
      .dataDir = config.dataDir,
      .enableDbNorm = model.enableDbNorm,
      .enableDelSil = model.enableDelSil,
      .featureExtract = CreateFeatureExtract(model),
      .nnetInputFrameNum = model.nnetInputFrameNum,
      .transposeInput = model.nnetComputeType == NNET_COMPUTE_TYPE_NPU ||
                        (model.nnetComputeType == NNET_COMPUTE_TYPE_CPU && model.nnetLibType == 1),
      .nnetModelPath = GetNnetModelPath(dir, model.nnetModelName),
      .cacheModelPath = dir + model.cacheCpuName,
      .npuLibraryPath = model.npuLibraryPath,
      .nnetComputeType = model.nnetComputeType,
      .nnetLibType = model.nnetLibType,
      .npuInitType = model.npuInitType,
      .npuImplementorType = config.nnetModelEncrypted ? Speech::Utils::NPU_IMPLEMENTOR_TYPE_THIRD
                                                      : Speech::Utils::NPU_IMPLEMENTOR_TYPE_QURO,
      .asyncLoad = model.npuLoadAsyn && config.runMode != 1,
      .asyncCompute = model.npuComputeAsyn,
      .nnetOutputVectorDim = model.nnetOutputVectorDim,
      .enableScoreCfg = model.enableScoreCfg,
      .meanVectorPath = dir + model.meanVectorName,
      .ldaModelPath = dir + model.ldaModelName,
      .ldaDimension = model.ldaDimension,
      .normalizeRatio = model.normalizeRatio,
      .iVectorScoreAlgType = model.iVectorScoreAlgType,
      .loadPlda = !config.useSafeZone && model.iVectorScoreAlgType != SCORE_ALG_COSINE,
      .pldaModelPath = dir + model.pldaModelName,
      .pldaSmoothCovariance = model.pldaSmoothCovariance,
  };
}

KaldiComputeVectorOpts GetKaldiComputeOpts(const XvectorModelConfig& modelConfig,
                                           int32_t serviceState, const FilterCfgInfo& filterCfg) {
  return {.runTimeoutMs = GetRunTimeOutMs(modelConfig, serviceState),
          .loadTimeoutMs = GetLoadTimeOutMs(modelConfig, serviceState),
          .filterCfg = filterCfg};
}

}  // namespace Tonmerk::Zun
