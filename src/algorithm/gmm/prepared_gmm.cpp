/*
 * Multiplies out each Gaussian's square once, so that scoring needs only a matrix product, a floor
 * and two additions. The constructor reads the model's log-determinants, which must already match
 * its variances.
 */
#include "algorithm/gmm/prepared_gmm.h"

#include "numerics/gmm_likelihood.h"

namespace Tonmerk::Zun {

PreparedGmm::PreparedGmm(const GmmInfo& model)
    : coefficients_(model.numMixtures, 2 * model.dim),
      constants_(model.numMixtures),
      logWeights_(model.numMixtures) {
  for (int32_t m = 0; m < model.numMixtures; ++m) {
    double atOrigin = model.dim * kLogTwoPi + model.logDets[m];
    for (int32_t d = 0; d < model.dim; ++d) {
      const double mean = model.Means(m)[d];
      const double precision = Precision(model.Variances(m)[d]);
      // For mean 2, precision 1 and x = 2, the coefficients 2 and -0.5 give 4 - 2 = 2, and the
      // constant's share of -2 brings the exponent to 0.
      coefficients_(m, d) = mean * precision;
      coefficients_(m, model.dim + d) = -0.5 * precision;
      atOrigin += mean * mean * precision;
    }
    constants_[m] = -0.5 * atOrigin;
    logWeights_[m] = LogWeight(model.weights[m]);
  }
}

Eigen::MatrixXd PreparedGmm::Expand(const FeaturesInfo& features) {
  Eigen::MatrixXd expanded(2 * features.dim, features.numFrames);
  // Frames lie one after another, so Eigen's column-major map makes each a column.
  expanded.topRows(features.dim) =
      Eigen::MatrixXf::Map(features.frames.data(), features.dim, features.numFrames).cast<double>();
  expanded.bottomRows(features.dim) = expanded.topRows(features.dim).array().square();
  return expanded;
}

void PreparedGmm::WeightedLogDensities(const Eigen::MatrixXd& expanded,
                                       Eigen::MatrixXd& logProbs) const {
  logProbs.noalias() = coefficients_ * expanded;
  for (auto frame : logProbs.colwise()) {
    // The floor applies to the density alone, before the weight is added.
    frame = (frame.array() + constants_).max(kLogZero) + logWeights_;
  }
}

}  // namespace Tonmerk::Zun
