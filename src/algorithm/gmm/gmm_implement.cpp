/*
 * Fits a mixture to features by expectation-maximisation and uses the result to shift the means of
 * the mixture it started from. TrainModel copies the start twice: Train refines one copy, and
 * UpdateModelParams blends its means into the other. In each round ExecuteEStep gathers sums
 * weighted by the posteriors, and ExecuteMStep turns them into new parameters.
 */
#include "algorithm/gmm/gmm_implement.h"

#include <cmath>

#include <Eigen/Core>

#include "algorithm/gmm/gmm_file.h"
#include "algorithm/gmm/prepared_gmm.h"
#include "platform/log.h"

namespace Tonmerk::Zun::GmmImplement {
namespace {

constexpr char kLogTag[] = "ZUN GmmImplement";

// Sums over all frames, each weighted by the posterior probability of a mixture (the rows).
struct Statistics {
  Eigen::VectorXd occupancy;
  Eigen::MatrixXd moments;  // Of x in the first `dim` columns, of x * x in the others.
  double meanLogLikelihood = 0.0;
};

// Turns one frame's weighted log-densities into posteriors, and answers its log-likelihood.
double ToPosteriors(Eigen::Ref<Eigen::ArrayXd> frame) {
  // The argument is held at kTiny, clear of the slow subnormal numbers. The result must still be 0
  // where a double runs out, since that is how a mixture without support is known.
  constexpr double kTiny = -690.0;
  constexpr double kUnderflow = -745.13;
  const double largest = frame.maxCoeff();
  // Taking the largest value away first keeps the exponentials from all running out. Log-densities
  // of -1000 and -1001.0986 give 1 and 1/3, hence posteriors 0.75 and 0.25 and a log-likelihood of
  // -1000 + ln(4/3).
  const Eigen::Array<double, Eigen::Dynamic, 1, 0, kGmmMaxMixtures> relative =
      (frame - largest).max(kTiny).exp();
  frame = (frame - largest > kUnderflow).select(relative, 0.0);
  const double sum = frame.sum();
  frame *= 1.0 / sum;
  return largest + std::log(sum);
}

Statistics ExecuteEStep(const GmmInfo& model, const FeaturesInfo& features) {
  const PreparedGmm prepared(model);
  Statistics sums{Eigen::VectorXd::Zero(model.numMixtures),
                  Eigen::MatrixXd::Zero(model.numMixtures, 2 * model.dim)};
  const Eigen::MatrixXd expanded = PreparedGmm::Expand(features);
  Eigen::MatrixXd posteriors;
  prepared.WeightedLogDensities(expanded, posteriors);
  for (auto frame : posteriors.colwise()) {
    sums.meanLogLikelihood += ToPosteriors(frame.array());
    sums.occupancy += frame;
  }
  // Mixtures by frames, times frames by 2 * dim: one product sums over all the frames.
  sums.moments.noalias() = posteriors * expanded.transpose();
  sums.meanLogLikelihood /= features.numFrames;
  return sums;
}

bool ExecuteMStep(const Statistics& sums, int32_t numFrames, GmmInfo& model) {
  constexpr double kMinVariance = 0.05;
  constexpr double kMaxVariance = 10.0;
  for (int32_t m = 0; m < model.numMixtures; ++m) {
    const double occupancy = sums.occupancy[m];
    // The negated test catches NaN as well as 0, and features without any frames end here too.
    // Mixtures before this one have already been overwritten.
    if (!(occupancy > 0.0)) return false;
    model.weights[m] = occupancy / numFrames;
    for (int32_t d = 0; d < model.dim; ++d) {
      const double mean = sums.moments(m, d) / occupancy;
      // The mean of the squares less the square of the mean: equal shares of 1 and 3 give 5 - 4 =
      // 1.
      const double variance = sums.moments(m, model.dim + d) / occupancy - mean * mean;
      model.Means(m)[d] = mean;
      model.Variances(m)[d] = std::min(std::max(kMinVariance, variance), kMaxVariance);
    }
  }
  // The next E-step builds its constants from the log-determinants, so they must match the new
  // variances.
  model.UpdateLogDets();
  return true;
}

}  // namespace

std::optional<GmmInfo> LoadUbmModel(const std::string& path) {
  std::optional<GmmInfo> model = GmmFile::Read(path);
  if (!model) ZUN_LOGE("Loading model failed");
  return model;
}

std::optional<int32_t> Train(GmmInfo& model, const FeaturesInfo& features, int32_t maxIterations) {
  constexpr double kSettled = 1e-5;
  if (features.dim != model.dim) return std::nullopt;

  double previous = 0.0;
  for (int32_t iterations = 1;; ++iterations) {
    const Statistics sums = ExecuteEStep(model, features);
    if (!ExecuteMStep(sums, features.numFrames, model)) return std::nullopt;
    // The 0.01 keeps the first round, where `previous` is 0, from dividing by zero: a likelihood
    // of -40 then counts as a change of 4000. The test follows the M-step, so one round is done
    // even if `maxIterations` is 0.
    const double change = std::abs((sums.meanLogLikelihood - previous) / (previous + 0.01));
    if (change <= kSettled || iterations >= maxIterations) return iterations;
    previous = sums.meanLogLikelihood;
  }
}

void UpdateModelParams(const GmmInfo& trained, int32_t numFrames, GmmInfo& adapted) {
  constexpr double kRelevance = 1.5;
  for (int32_t m = 0; m < trained.numMixtures; ++m) {
    // Undoes the M-step's division by the frame count, which gives back the mixture's occupancy.
    const double count = trained.weights[m] * numFrames;
    for (int32_t d = 0; d < trained.dim; ++d) {
      double& mean = adapted.Means(m)[d];
      // With a count of 4.5, a trained mean of 2 and an old mean of 0 give 9 / 6 = 1.5. A count
      // near 0 leaves the old mean almost unchanged.
      mean = (count * trained.Means(m)[d] + kRelevance * mean) / (count + kRelevance);
    }
  }
}

std::optional<GmmInfo> TrainModel(const GmmInfo& start, const FeaturesInfo& features) {
  constexpr int32_t kMaxIterations = 10;
  GmmInfo trained = start;
  if (!Train(trained, features, kMaxIterations)) return std::nullopt;
  GmmInfo adapted = start;
  // Only means change here, so the weights, variances and log-determinants copied from `start`
  // still belong together.
  UpdateModelParams(trained, features.numFrames, adapted);
  if (!adapted.IsValid()) return std::nullopt;
  return adapted;
}

}  // namespace Tonmerk::Zun::GmmImplement
