#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "backend/npu/computer_config.h"
#include "config/model_config.h"
#include "embedding/pipeline/feature_extract.h"
#include "zun/pcm_types.h"

namespace Tonmerk::Zun {

// How a pipeline is set up. Whoever fills it in replaces each file name in use by a full path.
struct KaldiAlgorithmConfig {
  std::string modelDir;
  std::string dataDir;

  // From PCM to the network's input.
  bool enableDbNorm = true;
  bool enableDelSil = true;
  std::shared_ptr<IFeatureExtract> featureExtract;  // Required, and not shared with other threads.
  int32_t nnetInputFrameNum = 200;
  bool transposeInput = false;  // One feature after another, not one frame after another.

  // The network. ComputerConfig tells what these mean.
  std::string nnetModelPath = "zun_model_07.pb";
  std::string cacheModelPath = "zun_model_10.pb";
  std::string npuLibraryPath;
  int32_t nnetComputeType = 0;
  int32_t nnetLibType = 0;
  int32_t npuInitType = 0;
  Speech::Utils::NpuImplementorType npuImplementorType = Speech::Utils::NPU_IMPLEMENTOR_TYPE_QURO;
  bool asyncLoad = false;
  bool asyncCompute = false;
  std::function<void(const Speech::Utils::NnetComputeRstInfo&)> resultCallback;
  uint32_t nnetOutputVectorDim = 512;

  // From the network's output to an embedding and a score.
  EnableScoreCfg enableScoreCfg;
  std::string meanVectorPath = "zun_model_06.pb";
  std::string ldaModelPath = "zun_model_04.pb";
  uint32_t ldaDimension = 280;
  float normalizeRatio = 2.0F;  // The p of the p-norm that length normalisation divides by.
  IVectorScoreAlgType iVectorScoreAlgType = SCORE_ALG_PLDA;
  bool loadPlda = true;
  std::string pldaModelPath = "zun_model_05.pb";
  float pldaSmoothCovariance = 0.1F;
};

// What may differ from one utterance to the next.
struct KaldiComputeVectorOpts {
  int32_t runTimeoutMs = 400;
  int32_t loadTimeoutMs = 1000;
  FilterCfgInfo filterCfg;
  // Hears how the network's run ended, on the calling thread. Optional.
  std::function<void(Speech::Utils::NnetComputeStatus)> statusCallback;
};

}  // namespace Tonmerk::Zun
