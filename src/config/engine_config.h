// What the configuration file says about the engine as a whole. docs/configuration.md has the keys.
#pragma once

#include <cstdint>
#include <string>

#include "config/zun_types.h"

namespace Tonmerk::Zun {

// The network of the replay detector.
struct NnetModelConfig {
  std::string nnetModelName = "zun_model_07.pb";
  std::string cacheCpuName = "zun_model_10_pb";
  NnetComputeType nnetComputeType = NNET_COMPUTE_TYPE_NPU;
  int32_t nnetLibType = 0;
  int32_t npuInitType = 0;
  int32_t nnetInputFrameNum = 200;
  uint32_t nnetOutputVectorDim = 512;
};

struct RecordingRecognitionConfig {
  bool enable = false;
  float threshold = 0.5F;  // An utterance is taken as live when the detector's output exceeds it.
  NnetModelConfig nnetModelConfig;
};

// The three types are those of one wake-up text; the rest is the same for every text.
struct EngineConfig {
  AlgType algType = ALG_TYPE_GMM;
  TextAlgType textAlgType = TEXT_ALG_TYPE_TD;
  BackendFusionStrategy backendFusionStrategy = BACKEND_FUSION_TD;
  std::string version;

  bool enableAutoLearn = false;
  bool enableSecondChance = false;
  bool enableGenderRecognition = false;
  bool enablePcmEncrypt = false;    // Kept recordings go through the host's key store.
  bool algModelInSafeZone = false;  // Models and scoring live in the trusted application.

  // When the fused scorer turns to its GMM.
  bool enableGmmVerifyResult = true;
  bool highLevelUseGmm = true;
  bool aecUseComposite = false;
  bool aecUseGmm = false;
  float algSwSnrThreshold = 0.0F;
  float algSwEnergyThreshold = 0.0F;
  int32_t algSwStrategy = 0;  // 0: both limits must be reached. 1: either will do.

  bool filterEnable = false;
  float filterCutoffFreq = 0.0F;  // Hz

  RecordingRecognitionConfig recordingRecognitionConfig;
};

struct SecondChanceConfig {
  int32_t timeDuration = 0;          // Seconds that a second chance lasts.
  int32_t timeElapseFromEnroll = 0;  // Seconds after enrolment before the first may be granted.
};

// Durations are in seconds.
struct StateConfig {
  // First level.
  uint32_t shortTermDuration = 21600;

  // Second level.
  uint32_t timeElapseFromConditionAOccurred = 600;
  uint32_t revisingDisabledDuration = 600;
  uint32_t kws2NotSuccDuration = 10;

  // Third level.
  uint32_t numConfigOfInitToNormal = 2;
  uint32_t numConfigOfLatestVerification = 5;  // Never 0.
  uint32_t numConfigOfNormalToAttacking = 2;
  uint32_t numConfigOfAttackingToNormal = 2;
  uint32_t numConfigOfTotalVerification = 20;
  uint32_t timeoutConfigOfAttacking = 300;
  uint32_t successiveNumConfigOfForceEnterAttacking = 2;
  uint32_t successiveNumConfigOfForceExitAttacking = 1;
  float enrollModelThresholdOfInitToNormal = 20.0F;
  float enrollModelThresholdOfNormalToAttacking = 12.0F;
  float enrollModelThresholdOfAttackingToNormal = 15.0F;
  float enrollModelThresholdOfForceEnterAttacking = -10.0F;
  float enrollModelThresholdOfForceExitAttacking = 20.0F;
};

}  // namespace Tonmerk::Zun
