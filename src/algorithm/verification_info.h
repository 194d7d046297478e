#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algorithm/score.h"
#include "algorithm/zun_text_alg_config.h"
#include "config/zun_types.h"

namespace Tonmerk::Zun {

// How one utterance scored against one model, or on average against the models of one kind.
struct VerificationInfo {
  VerificationInfo() = default;
  VerificationInfo(std::string name, float value) : modelName(std::move(name)), score(value) {}

  bool Passed() const { return Exceeds(score, threshold); }
  // Whether the model's name holds `name`, such as ENROLL_MODEL_NAME.
  bool IsOf(std::string_view name) const { return modelName.find(name) != std::string::npos; }

  std::string modelName;  // Averages go by ENROLL_MODEL_NAME and LEARN_MODEL_NAME.
  LearnModelType modelType = LEARN_MODEL_TYPE_TEMPLATE;
  float score = 0.0F;  // May be no score at all: see IsScore.
  std::vector<float> cacheScores;
  std::vector<float> templateScores;
  std::map<LearnModelType, std::vector<float>> scoresByType;
  float threshold = 0.0F;
  int32_t thresholdStrategyType = 0;  // The ThresholdManager::DeltaType that lowered `threshold`.
  uint32_t id = 0;                    // The model's `id`: a user index.
  std::string modelId;                // The model's `modelId`: a speaker or user id.
};

using VerificationList = std::vector<VerificationInfo>;

// The results of several users, by user index.
using UserScores = std::map<int32_t, VerificationList>;

// All results of one verification.
using VerificationMap = std::map<ZunTextAlgConfig, VerificationList>;

}  // namespace Tonmerk::Zun
