#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "config/zun_types.h"
#include "utils/media_meta.h"

namespace Tonmerk::Zun {

// What the x-vector filter may do with an utterance, as the fused learner judges it.
enum PcmAttributeType : int32_t {
  PCM_ATTRIBUTE_NORMAL = 0,     // Keep it for testing or training.
  PCM_ATTRIBUTE_CACHE = 1,      // Keep it for a cache model only.
  PCM_ATTRIBUTE_REJECT = 2,     // Do not keep it.
  PCM_ATTRIBUTE_UNDECIDED = 3,  // One scorer alone cannot tell. Never reaches a filter.
};

// What the learners, filters and template managers tell each other during one auto-learn request.
struct ExtraInfo {
  bool cacheModelUpdated = false;  // Cache models were promoted to templates.
  PcmAttributeType pcmAttributeType = PCM_ATTRIBUTE_NORMAL;
  Zelkor::Media::Utils::MediaMeta meta;  // The request's parameters.

  // The utterance's scores by kind of model, which the NSS filter gathers for its handlers.
  std::map<LearnModelType, std::vector<float>> modelScores;
  std::map<LearnModelType, float> avgScores;
};

}  // namespace Tonmerk::Zun
