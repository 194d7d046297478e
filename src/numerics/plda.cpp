/*
 * Compares embeddings by a log-likelihood ratio. Project moves an embedding into the model's space
 * and rescales it; PrepareSpeaker derives from that the Gaussian expected of the speaker's next
 * utterance, and PrepareTest the likelihood under an unknown speaker. Score needs just these two
 * results. The offset and log-determinant are computed in the constructor from the other members,
 * so a changed model has to be built anew.
 */
#include "numerics/plda.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "numerics/eigen_view.h"

namespace Tonmerk::Zun {
namespace {

double AtLeastOne(uint32_t count) { return std::max<uint32_t>(count, 1); }

// Of a Gaussian, leaving out the constant that cancels in a ratio.
double LogLikelihood(double logDeterminant, double squaredDistance) {
  return -0.5 * (logDeterminant + squaredDistance);
}

}  // namespace

// Members are initialised in the order of their declaration, so `mean_` must stay ahead of
// `offset_`, whose size comes from it, and `psi_` ahead of the log-determinant.
Plda::Plda(std::vector<double> mean, DoubleMatrix transform, std::vector<double> psi)
    : mean_(std::move(mean)),
      transform_(std::move(transform)),
      psi_(std::move(psi)),
      offset_(Dim()),
      logDeterminantOfAnyone_((1 + AsArray(psi_)).log().sum()) {
  AsVector(offset_).noalias() -= AsMatrix(transform_) * AsVector(mean_);
}

std::optional<Plda> Plda::Create(std::vector<double> mean, DoubleMatrix transform,
                                 std::vector<double> psi) {
  const size_t dim = mean.size();
  if (dim == 0 || transform.Rows() != dim || transform.Cols() != dim || psi.size() != dim ||
      !AllFinite(mean) || !AllFinite(transform.Values()) || !AllFinite(psi)) {
    return std::nullopt;
  }
  return Plda(std::move(mean), std::move(transform), std::move(psi));
}

std::optional<Plda> Plda::Smoothed(double factor) const {
  // Phrased as a negation so that a NaN, which fails both comparisons, is refused too.
  if (!(factor >= 0 && factor <= 1)) return std::nullopt;
  DoubleMatrix transform = transform_;
  std::vector<double> psi = psi_;
  for (size_t i = 0; i < Dim(); ++i) {
    // Rescales each dimension so that the variance within a speaker is 1 again. With factor 0.5
    // and psi 2 it grows to 2, so psi becomes 1 and the row shrinks by 1 / sqrt(2).
    const double withinVariance = 1 + factor * psi[i];
    psi[i] /= withinVariance;
    AsArray(transform.Row(i)) *= 1 / std::sqrt(withinVariance);
  }
  return Create(mean_, std::move(transform), std::move(psi));
}

std::optional<std::vector<float>> Plda::Project(std::span<const float> embedding,
                                                uint32_t count) const {
  if (embedding.size() != Dim()) return std::nullopt;
  const Eigen::VectorXd input = AsVector(embedding).cast<double>();
  Eigen::VectorXd point = AsVector(offset_);
  point.noalias() += AsMatrix(transform_) * input;

  // The mean of n utterances has variance psi + 1/n in each dimension, so this sum is expected to
  // equal the dimension. The scaling below makes it so: in 2 dimensions a sum of 8 halves the
  // point.
  const double squaredLength =
      (point.array().square() / (AsArray(psi_) + 1 / AtLeastOne(count))).sum();
  if (!std::isfinite(squaredLength)) return std::nullopt;
  std::vector<float> projected(Dim());
  AsVector(projected) =
      (point * std::sqrt(static_cast<double>(Dim()) / squaredLength)).cast<float>();
  // Also catches a point at the origin: its length of 0 makes the factor infinite, and 0 times
  // infinity is NaN.
  if (!AllFinite(projected)) return std::nullopt;
  return projected;
}

std::optional<Plda::Speaker> Plda::PrepareSpeaker(std::span<const float> embedding,
                                                  uint32_t count) const {
  const auto projected = Project(embedding, count);
  if (!projected) return std::nullopt;

  const double utterances = AtLeastOne(count);
  // What remains unknown of the speaker's position after n utterances. For psi 2 and n = 4 it is
  // 2/9, and the mean is 8/9 of the projected point; more utterances shrink the first and bring
  // the second closer to 1.
  const Eigen::ArrayXd uncertainty = AsArray(psi_) / (utterances * AsArray(psi_) + 1);
  Speaker speaker{.mean = std::vector<double>(Dim()),
                  .precision = std::vector<double>(Dim()),
                  .logDeterminant = (1 + uncertainty).log().sum()};
  AsArray(speaker.mean) = utterances * uncertainty * AsArray(*projected).cast<double>();
  AsArray(speaker.precision) = (1 + uncertainty).inverse();
  return speaker;
}

std::optional<Plda::Test> Plda::PrepareTest(std::span<const float> embedding) const {
  const auto projected = Project(embedding, 1);
  if (!projected) return std::nullopt;

  Test test{.point = {projected->begin(), projected->end()}};
  // An unknown speaker is centred on 0 with variance 1 + psi. This does not depend on whom the
  // test is compared with, so it is computed once here.
  test.logLikelihoodOfAnyone = LogLikelihood(
      logDeterminantOfAnyone_, (AsArray(test.point).square() / (1 + AsArray(psi_))).sum());
  return test;
}

std::optional<double> Plda::Score(const Speaker& speaker, const Test& test) {
  if (test.point.empty() || test.point.size() != speaker.mean.size()) return std::nullopt;
  const double squaredDistance =
      ((AsArray(test.point) - AsArray(speaker.mean)).square() * AsArray(speaker.precision)).sum();
  // Above 0 when the test fits this speaker better than an unknown one.
  const double ratio =
      LogLikelihood(speaker.logDeterminant, squaredDistance) - test.logLikelihoodOfAnyone;
  return std::isfinite(ratio) ? std::optional(ratio) : std::nullopt;
}

}  // namespace Tonmerk::Zun
