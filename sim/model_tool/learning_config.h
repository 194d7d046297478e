// The rules of automatic learning that go with a scorer's thresholds.
#pragma once

#include <json/value.h>

#include "config/zun_types.h"

namespace Tonmerk::Sim {

// The entry of "AutoLearnerConfig" for the scorer `algType`, whose entry of "ModelConfig" is
// `modelEntry`. Only an utterance that would pass at the strictest sensibility is kept, and every
// third one makes a model, so that a handful of wake-ups shows the effect. The GMM sets one more
// aside first, to try its models on: that one must be marked as of high confidence.
Json::Value LearningConfig(Zun::AlgType algType, const Json::Value& modelEntry);

}  // namespace Tonmerk::Sim
