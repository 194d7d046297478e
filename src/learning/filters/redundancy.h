#pragma once

#include <span>

namespace Tonmerk::Zun {

// Whether an utterance has nothing to teach, because the share `ratio` of the models (rounded down)
// already score it above `threshold`. False with fewer than two models, with a ratio outside 0 to
// 1, and when the share comes to no model at all.
bool IsModelNumExceedThreshold(std::span<const float> scores, float ratio, float threshold);

}  // namespace Tonmerk::Zun
