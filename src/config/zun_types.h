// The small enumerations that the configuration carries and every layer above it shares. Their
// numbers appear in configuration files, stored documents and trusted-application commands.
#pragma once

#include <cstdint>

namespace Tonmerk::Zun {

// How readily the engine accepts: the higher the level, the lower the thresholds.
inline constexpr int32_t kLowestSensibility = 1;
inline constexpr int32_t kDefaultSensibility = 2;
inline constexpr int32_t kHighestSensibility = 3;

// The scorer that serves a wake-up text.
enum AlgType : int32_t {
  ALG_TYPE_GMM = 0,
  ALG_TYPE_XVECTOR = 1,
  ALG_TYPE_GMM_XVECTOR = 2,  // Both of the above, fused.
  ALG_TYPE_RVECTOR = 3,
  ALG_TYPE_RVECTOR_MS = 4,  // Multi-speaker.
  ALG_TYPE_INVALID = 5,
};

// The name under which the configuration's sections serve `type`, and which the host is told.
// Empty for the multi-speaker and invalid types, which have no section.
constexpr const char* AlgTypeName(AlgType type) {
  switch (type) {
    case ALG_TYPE_GMM:
      return "Gmm";
    case ALG_TYPE_XVECTOR:
    case ALG_TYPE_RVECTOR:
      return "Xvector";
    case ALG_TYPE_GMM_XVECTOR:
      return "GmmXvectorComposite";
    default:
      return "";
  }
}

enum GenderType : int32_t {
  GENDER_TYPE_MALE = 0,  // Also stands for "not recognised".
  GENDER_TYPE_FEMALE = 1,
};

// Where a registered model came from.
enum ModelType : int32_t {
  MODEL_TYPE_ENROLL = 0,
  MODEL_TYPE_LEARN = 1,
};

// The kind of a stored model, or the learning path that makes it.
enum LearnModelType : int32_t {
  LEARN_MODEL_TYPE_ENROLL = 0,
  LEARN_MODEL_TYPE_TEMPLATE = 1,
  LEARN_MODEL_TYPE_HIGH_ALG = 2,  // From utterances that scored high.
  LEARN_MODEL_TYPE_HIGH_ASR = 3,  // From utterances that speech recognition was sure of.
  LEARN_MODEL_TYPE_CACHE = 4,
  LEARN_MODEL_TYPE_LEARN = 6,
  LEARN_MODEL_TYPE_HIGH_ALG_WEIGHTED = 7,
  LEARN_MODEL_TYPE_HIGH_ASR_WEIGHTED = 8,
  LEARN_MODEL_TYPE_ALL = 9,
};

// Which utterances an r-vector engine scores: text-dependent, text-independent or both.
enum TextAlgType : int32_t {
  TEXT_ALG_TYPE_TD = 0,
  TEXT_ALG_TYPE_TI = 1,
  TEXT_ALG_TYPE_BOTH = 2,
};

// Which of an r-vector engine's scores decides.
enum BackendFusionStrategy : int32_t {
  BACKEND_FUSION_TD = 0,
  BACKEND_FUSION_TI = 1,
  BACKEND_FUSION_MERGE = 2,
};

// How the scores of the enrolled and the learned x-vector models become one verdict.
enum ScoreStrategyType : int32_t {
  SCORE_STRATEGY_LEARN_MODEL = 0,
  SCORE_STRATEGY_SEPARATE = 1,
  SCORE_STRATEGY_UNITED = 2,
  SCORE_STRATEGY_MAX = 3,
  SCORE_STRATEGY_NSS = 4,
};

// How learning chooses the recordings that it keeps.
enum PcmFilterStrategy : int32_t {
  PCM_FILTER_STRATEGY_ENROLL_AND_LEARN = 0,
  PCM_FILTER_STRATEGY_ENROLL_OR_LEARN = 1,
  PCM_FILTER_STRATEGY_XVECTOR = 2,
  PCM_FILTER_STRATEGY_RVECTOR = 3,
  PCM_FILTER_STRATEGY_NSS = 4,
};

// The features that the embedding network is fed.
enum FeatureExtractAlgType : int32_t {
  FEATURE_EXTRACT_MFCC = 0,
  FEATURE_EXTRACT_FBANK = 1,
  FEATURE_EXTRACT_SPECTROGRAM = 2,
};

// How two embeddings are compared.
enum IVectorScoreAlgType : int32_t {
  SCORE_ALG_PLDA = 0,
  SCORE_ALG_COSINE = 1,
};

// Where a network runs. A configuration may hold other numbers; only the NPU is served.
enum NnetComputeType : int32_t {
  NNET_COMPUTE_TYPE_NPU = 0,
  NNET_COMPUTE_TYPE_CPU = 1,
};

}  // namespace Tonmerk::Zun
