#pragma once

#include <cstdint>

#include "config/zun_types.h"
#include "zun/pcm_types.h"

namespace Tonmerk::Zun {

// Which recording handlers the NSS filter runs.
struct EnableModelCfg {
  bool highAlg = false;
  bool highAsr = false;
  bool lowScore = false;
};

// The rules and sizes of automatic learning for one scorer and wake-up text. docs/configuration.md
// has the keys. Numbers, the two strategies among them, are as the file gave them.
struct AutoLearnerConfig {
  AlgType algType = ALG_TYPE_GMM;
  ScoreStrategyType scoreStrategy = SCORE_STRATEGY_LEARN_MODEL;
  PcmFilterStrategy pcmFilterStrategy = PCM_FILTER_STRATEGY_ENROLL_AND_LEARN;
  bool enablePcmEncrypt = false;
  int32_t learnFrequencyControl = -1;  // -1: no limit.

  // Which recordings are kept.
  float snrThresholdForPcmFilter = 0.0F;
  float noAecEcEnergyThreshold = 0.0F;
  float farFieldEnergyThreshold = 0.0F;
  float testPcmOnCurModelUpperLimit = 0.0F;
  float testPcmOnCurModelThreshold = 0.0F;
  float testPcmOnOriModelThreshold = 0.0F;
  float modelRedundanceRatioThreshold = 0.0F;
  float modelRedundanceRatio = 0.0F;
  float mostLikelySpeakerUpperLimit = 0.0F;
  float mostLikelySpeakerLowerLimit = 0.0F;
  float suspiciousSpeakerThreshold = 0.0F;
  float specialHighScoreThreshold = 0.0F;
  uint32_t specialHighScoreNum = 0;
  float lowScoreThreshold = 0.0F;
  EnableModelCfg enableModelCfg;

  // How many recordings and models, and how often.
  uint32_t testPcmUpdateDuration = 0;  // Days.
  uint32_t pcmConfigNumForVerify = 0;
  uint32_t highPcmConfigNumForTrain = 0;
  uint32_t lowPcmConfigNumForTrain = 0;
  uint32_t modelConfigNum = 0;
  uint32_t modelUpdateDuration = 0;  // Seconds.
  uint32_t cacheModelConfigNum = 0;
  float cacheModelThreshold = 0.0F;
  float enrollPcmOnNewModelThreshold = 0.0F;

  // "HighAlgModelCfg", in the order of its six values.
  float highAlgScoreThreshold = 0.0F;
  float highAlgRedundanceScoreThreshold = 0.0F;
  float highAlgModelNumThreshold = 0.0F;
  int32_t highAlgPcmQueueSize = 0;
  int32_t highAlgTemplateQueueSize = 0;
  float highAlgModelRedundanceRatio = 0.0F;

  // "HighAsrModelCfg", likewise.
  float highAsrScoreThreshold = 0.0F;
  float highAsrRedundanceScoreThreshold = 0.0F;
  float highAsrModelNumThreshold = 0.0F;
  int32_t highAsrPcmQueueSize = 0;
  int32_t highAsrTemplateQueueSize = 0;
  float highAsrModelRedundanceRatio = 0.0F;

  // Not in the file: whoever holds the record fills these in.
  IVectorScoreAlgType iVectorScoreAlgType = SCORE_ALG_PLDA;
  TextType textType = TEXT_TYPE_TD;
  bool algModelInSafeZone = false;
  int32_t sensibility = kDefaultSensibility;
  FilterCfgInfo filterCfg;
};

}  // namespace Tonmerk::Zun
