#include "model_tool/discriminant.h"

#include <algorithm>
#include <stdexcept>

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>

#include "numerics/eigen_view.h"

namespace Tonmerk::Sim {
namespace {

using Eigen::MatrixXd;
using Zun::AsMatrix;
using Zun::AsVector;

// There are hardly more takes than dimensions, so the covariance within a voice is poorly known.
// This share of its mean variance is added in every direction.
constexpr double kRegularization = 0.1;
constexpr double kTieBreak = 1e-6;

// Of the columns, about zero.
MatrixXd Covariance(const MatrixXd& columns) {
  return columns * columns.transpose() / static_cast<double>(columns.cols());
}

}  // namespace

Discriminant TrainDiscriminant(const std::vector<Voice>& voices, size_t dim) {
  const size_t inputs = voices.at(0).at(0).size();
  size_t takeCount = 0;
  for (const Voice& voice : voices) takeCount += voice.size();

  MatrixXd takes(inputs, takeCount);
  MatrixXd deviations(inputs, takeCount);  // From the mean of the take's own voice.
  Eigen::Index column = 0;
  for (const Voice& voice : voices) {
    for (const auto& take : voice) takes.col(column++) = AsVector(take).cast<double>();
    const auto own = takes.middleCols(column - voice.size(), voice.size());
    const Eigen::VectorXd centre = own.rowwise().mean();
    deviations.middleCols(column - voice.size(), voice.size()) = own.colwise() - centre;
  }
  const Eigen::VectorXd mean = takes.rowwise().mean();
  takes.colwise() -= mean;

  MatrixXd within = Covariance(deviations);
  if (!(within.trace() > 0)) throw std::runtime_error("no speaker has two takes that differ");
  within.diagonal().array() += kRegularization * within.diagonal().mean();

  // A small corpus leaves many directions tied at no variance. A faint slope ranks them, where
  // otherwise rounding would, and each kind of machine would train a different model.
  MatrixXd total = Covariance(takes);
  total.diagonal() += Eigen::VectorXd::LinSpaced(inputs, kTieBreak * within.diagonal().mean(), 0);
  // Its eigenvectors come scaled so that they whiten `within`, smallest eigenvalue first.
  const Eigen::GeneralizedSelfAdjointEigenSolver<MatrixXd> solver(total, within);

  Discriminant result{std::vector<float>(inputs), {dim, inputs}, std::vector<double>(dim)};
  AsVector(result.mean) = mean.cast<float>();
  AsMatrix(result.projection) =
      solver.eigenvectors().rightCols(dim).rowwise().reverse().transpose().cast<float>();
  AsVector(result.variances) = solver.eigenvalues().tail(dim).reverse();

  // Fewer takes than `dim` leave directions in which none of them varies, though other speakers
  // will. A variance of 0 there would make PLDA scores depend on the size of the corpus more than
  // on the speaker, so those directions count as typical ones.
  const size_t measured = std::min(dim, takeCount - 1);
  std::fill(result.variances.begin() + measured, result.variances.end(),
            result.variances[measured / 2]);
  return result;
}

}  // namespace Tonmerk::Sim
