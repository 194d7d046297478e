#include "numerics/gmm_info.h"

#include <algorithm>
#include <cmath>

namespace Tonmerk::Zun {
namespace {

bool CountsInRange(int32_t numMixtures, int32_t dim) {
  return numMixtures >= 1 && numMixtures <= kGmmMaxMixtures && dim >= 1 && dim <= GMM_FEATURE_DIM;
}

bool HoldsFinite(const std::vector<double>& values, size_t count) {
  return values.size() == count &&
         std::ranges::all_of(values, [](double value) { return std::isfinite(value); });
}

}  // namespace

bool GmmInfo::InitGmmInfo(int32_t mixtureCount, int32_t dimension) {
  if (!CountsInRange(mixtureCount, dimension)) return false;
  const std::vector<double> perMixture(mixtureCount);
  const std::vector<double> perDimension(perMixture.size() * dimension);
  *this = {mixtureCount, dimension, perMixture, perMixture, perDimension, perDimension};
  return true;
}

void GmmInfo::UpdateLogDets() {
  logDets.assign(numMixtures, 0.0);
  for (int32_t m = 0; m < numMixtures; ++m) {
    for (const double variance : Variances(m)) logDets[m] += std::log(variance);
  }
}

bool GmmInfo::IsValid() const {
  return CountsInRange(numMixtures, dim) && HoldsFinite(logDets, numMixtures) &&
         HoldsFinite(weights, numMixtures) && HoldsFinite(means, Offset(numMixtures)) &&
         HoldsFinite(variances, Offset(numMixtures)) &&
         std::ranges::all_of(variances, [](double variance) { return variance > 0.0; });
}

}  // namespace Tonmerk::Zun
