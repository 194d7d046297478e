#pragma once

#include <cstdint>

#include <Eigen/Core>

#include "numerics/features_info.h"
#include "numerics/gmm_info.h"

namespace Tonmerk::Zun {

// A mixture rearranged so that the log-densities of many frames are one matrix product. Each is a
// quadratic in the frame's values x: a constant, plus a row of coefficients times (x, x * x).
class PreparedGmm {
 public:
  explicit PreparedGmm(const GmmInfo& model);

  // The column (x, x * x) for each frame.
  static Eigen::MatrixXd Expand(const FeaturesInfo& features);

  // ln(weight * density) of every mixture (rows) at every expanded frame (columns).
  void WeightedLogDensities(const Eigen::MatrixXd& expanded, Eigen::MatrixXd& logProbs) const;

 private:
  Eigen::MatrixXd coefficients_;
  Eigen::ArrayXd constants_;
  Eigen::ArrayXd logWeights_;
};

}  // namespace Tonmerk::Zun
