// The likelihood of features under a Gaussian mixture, one term at a time. These formulas define
// the GMM scores; the scorer itself arrives at the same values by a quicker road.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "numerics/features_info.h"
#include "numerics/gmm_info.h"

namespace Tonmerk::Zun {

// Stands for the logarithm of 0.
inline constexpr double kLogZero = -1e10;

// ln(2 pi), to just the digits that thresholds were tuned with.
inline constexpr double kLogTwoPi = 1.837877066;

inline double LogWeight(double weight) { return weight > 0.0 ? std::log(weight) : kLogZero; }

// 1 / variance, or 0 for a variance so small that its dimension is left out of the distance.
inline double Precision(double variance) {
  return IsNegligibleVariance(variance) ? 0.0 : 1.0 / variance;
}

// The log-density of one mixture at a point whose squared distance from its mean, in standard
// deviations, is `distance`. At least kLogZero.
inline double LogDensity(const GmmInfo& model, int32_t mixture, double distance) {
  return std::max(0.5 * (-model.dim * kLogTwoPi - model.logDets[mixture] - distance), kLogZero);
}

// ln(e^a + e^b).
double LogAdd(double a, double b);

// The log-density of one mixture at `frame`, which has `model.dim` values.
double LMixProb(const GmmInfo& model, std::span<const float> frame, int32_t mixture);

// The log-likelihood of the whole utterance, each frame taken over the mixtures of its top list.
// Nothing when `features` or `top` do not fit the valid `model` or each other.
std::optional<double> LTopProb(const GmmInfo& model, const FeaturesInfo& features,
                               const TopLists& top);

}  // namespace Tonmerk::Zun
