/*
 * Sets up, completes and checks the parameters of a Gaussian mixture with diagonal covariances.
 * InitGmmInfo sizes the arrays with zeros, which Flaw would reject until real values are filled
 * in. UpdateLogDets must run again whenever the variances change, since Flaw checks only that its
 * results are finite, not that they match.
 */
#include "numerics/gmm_info.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace Tonmerk::Zun {
namespace {

bool CountsInRange(int32_t numMixtures, int32_t dim) {
  return numMixtures >= 1 && numMixtures <= kGmmMaxMixtures && dim >= 1 && dim <= GMM_FEATURE_DIM;
}

bool AllFinite(const std::vector<double>& values) {
  return std::ranges::all_of(values, [](double value) { return std::isfinite(value); });
}

bool IsUsableVariance(double variance) {
  return std::isfinite(variance) && variance > 0.0 && !IsNegligibleVariance(variance);
}

template <typename... Args>
std::string Text(const char* format, Args... args) {
  std::string text(128, '\0');
  // snprintf returns the length the whole text would have had, so 200 is cut to 127, leaving out
  // the terminating zero.
  const int length = std::snprintf(text.data(), text.size(), format, args...);
  // A failure (a negative length) gives no text, and a long one is cut where it was cut.
  text.resize(length < 0 ? 0 : std::min(static_cast<size_t>(length), text.size() - 1));
  return text;
}

}  // namespace

bool GmmInfo::InitGmmInfo(int32_t mixtureCount, int32_t dimension) {
  // Refused counts leave the object as it was.
  if (!CountsInRange(mixtureCount, dimension)) return false;
  const std::vector<double> perMixture(mixtureCount);
  // Starting from size() makes the product a size_t rather than a 32-bit one.
  const std::vector<double> perDimension(perMixture.size() * dimension);
  *this = {mixtureCount, dimension, perMixture, perMixture, perDimension, perDimension};
  return true;
}

void GmmInfo::UpdateLogDets() {
  logDets.assign(numMixtures, 0.0);
  for (int32_t m = 0; m < numMixtures; ++m) {
    // The determinant of a diagonal covariance is the product of its variances, so its logarithm
    // is the sum of theirs. Summing logarithms avoids the underflow of multiplying many small
    // numbers.
    for (const double variance : Variances(m)) logDets[m] += std::log(variance);
  }
}

// Describes the first flaw found; an empty string means none. Counts and array sizes are checked
// first because the row views below rely on them.
std::string GmmInfo::Flaw() const {
  if (!CountsInRange(numMixtures, dim)) {
    return Text("%d mixtures of %d dimensions", numMixtures, dim);
  }
  const size_t perMixture = numMixtures;
  if (logDets.size() != perMixture || weights.size() != perMixture ||
      means.size() != Offset(numMixtures) || variances.size() != Offset(numMixtures)) {
    return "arrays that do not fit the counts";
  }
  if (!AllFinite(means)) return "a mean that is not finite";
  for (int32_t m = 0; m < numMixtures; ++m) {
    const double weight = weights[m];
    // Written as a negation so that NaN, which fails every comparison, is refused too. A weight of
    // exactly 0 is allowed.
    if (!(weight >= 0.0 && weight <= 1.0)) {
      return Text("weight %.9g of mixture %d is outside [0, 1]", weight, m);
    }
    const std::span<const double> row = Variances(m);
    const auto bad = std::ranges::find_if_not(row, IsUsableVariance);
    if (bad != row.end()) {
      return Text("variance %.9g of mixture %d, dimension %d, is too small to count or not finite",
                  *bad, m, static_cast<int>(bad - row.begin()));
    }
  }
  if (!AllFinite(logDets)) return "a log-determinant that is not finite";
  // Room for the rounding of every weight to single precision, and of adding them up in it.
  const double tolerance = numMixtures * double{FLT_EPSILON};
  const double sum = std::accumulate(weights.begin(), weights.end(), 0.0);
  if (std::abs(sum - 1.0) > tolerance) return Text("weights that add up to %.17g", sum);
  return {};
}

}  // namespace Tonmerk::Zun
