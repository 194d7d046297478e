/*
 * Computes log-likelihoods frame by frame. LTopProb refuses lists that do not fit, then in each
 * frame joins with LogAdd the weighted densities that LMixProb gives for the listed mixtures, and
 * sums the frames.
 */
#include "numerics/gmm_likelihood.h"

#include <algorithm>

namespace Tonmerk::Zun {

double LogAdd(double a, double b) {
  constexpr double kLogNegligible = -23.025850929940457;  // ln(1e-10)
  const auto [low, high] = std::minmax(a, b);
  // A gap beyond about 23.03 means the smaller term adds less than 1e-10 of the larger, so it is
  // dropped: -1e10 with -50 gives -50. A larger term below -5e9 counts as zero and gives exactly
  // kLogZero.
  if (low - high < kLogNegligible) return high < kLogZero / 2 ? kLogZero : high;
  return high + std::log(std::exp(low - high) + 1.0);
}

double LMixProb(const GmmInfo& model, std::span<const float> frame, int32_t mixture) {
  const std::span<const double> means = model.Means(mixture);
  const std::span<const double> variances = model.Variances(mixture);
  double distance = 0.0;
  for (int32_t d = 0; d < model.dim; ++d) {
    const double offset = frame[d] - means[d];
    distance += offset * offset * Precision(variances[d]);
  }
  return LogDensity(model, mixture, distance);
}

std::optional<double> LTopProb(const GmmInfo& model, const FeaturesInfo& features,
                               const TopLists& top) {
  const auto inModel = [&model](int32_t m) { return m >= 0 && m < model.numMixtures; };
  // Row and Means do not check their indices, so this must come first.
  if (features.dim != model.dim || top.topN < 1 ||
      top.topIndices.size() != static_cast<size_t>(features.numFrames) * top.topN ||
      !std::ranges::all_of(top.topIndices, inModel)) {
    return std::nullopt;
  }

  double total = 0.0;
  for (int32_t t = 0; t < features.numFrames; ++t) {
    double frame = kLogZero;
    for (const int32_t m : top.Row(t)) {
      frame = LogAdd(frame, LMixProb(model, features.Frame(t), m) + LogWeight(model.weights[m]));
    }
    total += frame;
  }
  return total;
}

}  // namespace Tonmerk::Zun
