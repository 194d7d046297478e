// The GMM scorer's arithmetic written out term by term, with no thought for speed, for the real
// thing to be held against.
#pragma once

#include <cstdint>
#include <span>

#include "numerics/features_info.h"
#include "numerics/gmm_info.h"

namespace Tonmerk::Zun::Plain {

FeaturesInfo Features(std::span<const int16_t> pcm);

TopLists Top(const GmmInfo& ubm, const FeaturesInfo& features);
double Score(const GmmInfo& ubm, const GmmInfo& speaker, const FeaturesInfo& features);

GmmInfo Adapt(const GmmInfo& start, const FeaturesInfo& features);

}  // namespace Tonmerk::Zun::Plain
