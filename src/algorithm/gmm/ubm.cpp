/*
 * Scores speech frames against a background mixture model and against speaker models, summing over
 * a short list of mixtures per frame instead of all of them. GetTopDistribs picks each frame's
 * list and adds up the background's own log-likelihood; GetScore then evaluates a speaker on those
 * same lists and subtracts. The features given to GetScore must therefore be the ones the lists
 * were made from. Both sides go through LogSum, so they are rounded alike.
 */
#include "algorithm/gmm/ubm.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <Eigen/Core>

#include "algorithm/gmm/prepared_gmm.h"
#include "algorithm/gmm/top_mixtures.h"
#include "numerics/gmm_likelihood.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN GmmImplement";

// The weighted log-densities of one frame's top list. Places beyond the list hold kUnused.
using TopTerms = Eigen::Array<double, 32, 1>;
constexpr double kUnused = 4 * kLogZero;
static_assert(TopTerms::SizeAtCompileTime >= Ubm::kTopN);

// Gives log(sum(exp(terms))) by taking the largest term out first, so that the exponentials stay
// in range: two terms of -100 give -100 + log(2), about -99.31. Places with kUnused are clamped to
// -40, and their exp, about 4e-18, is lost beside the 1 of the largest.
double LogSum(const TopTerms& terms) {
  // Relative to the largest, single precision is plenty, and a term this far down adds nothing.
  constexpr double kNegligible = -40.0;
  const double largest = terms.maxCoeff();
  // A frame where no place holds a usable density ends here, with the exact value that
  // GetTopDistribs tests for.
  if (largest < kLogZero / 2) return kLogZero;
  const Eigen::Array<float, TopTerms::SizeAtCompileTime, 1> relative =
      (terms - largest).max(kNegligible).cast<float>();
  return largest + std::log(double{relative.exp().sum()});
}

// LTopProb with each mixture's divisions and logarithm taken once, rather than at every frame.
double TopLogLikelihood(const GmmInfo& model, const FeaturesInfo& features, const TopLists& lists) {
  const auto means = Eigen::ArrayXXd::Map(model.means.data(), model.dim, model.numMixtures);
  const Eigen::ArrayXXd precisions =
      Eigen::ArrayXXd::Map(model.variances.data(), model.dim, model.numMixtures)
          .unaryExpr([](double variance) { return Precision(variance); });
  std::vector<double> logWeights(model.weights.size());
  std::ranges::transform(model.weights, logWeights.begin(), LogWeight);

  double total = 0.0;
  // Filled once: every row is equally long, so each frame overwrites the same leading places and
  // the rest stay unused.
  TopTerms terms = TopTerms::Constant(kUnused);
  for (int32_t t = 0; t < features.numFrames; ++t) {
    const Eigen::Array<double, Eigen::Dynamic, 1, 0, GMM_FEATURE_DIM> frame =
        Eigen::ArrayXf::Map(features.Frame(t).data(), model.dim).cast<double>();
    std::ranges::transform(lists.Row(t), terms.data(), [&](int32_t m) {
      const double distance = ((frame - means.col(m)).square() * precisions.col(m)).sum();
      return LogDensity(model, m, distance) + logWeights[m];
    });
    total += LogSum(terms);
  }
  return total;
}

std::nullopt_t NoTopDistribs() {
  ZUN_LOGE("Get topDistribs failed");
  return std::nullopt;
}

}  // namespace

// Prepared from info_ and not from the moved-from parameter, which works because info_ is declared
// first.
Ubm::Ubm(GmmInfo info) : info_(std::move(info)), prepared_(std::make_unique<PreparedGmm>(info_)) {}

// Stands here because the unique_ptr needs PreparedGmm complete to delete it, and the header only
// declares it.
Ubm::~Ubm() = default;

std::optional<TopDistribs> Ubm::GetTopDistribs(const FeaturesInfo& features, Order order) const {
  if (features.numFrames < 1) {
    ZUN_LOGE("World frames size is 0, error");
    return std::nullopt;
  }
  if (features.dim != info_.dim) return NoTopDistribs();

  const auto pick = order == Order::kBestFirst ? RankTopMixtures : SelectTopMixtures;
  // A model with 8 mixtures gets rows of 8, one with 512 gets rows of 30.
  const int32_t topN = std::min(kTopN, info_.numMixtures);
  TopDistribs top{{topN, std::vector<int32_t>(static_cast<size_t>(features.numFrames) * topN)}};
  std::span<int32_t> unfilled = top.lists.topIndices;
  // Every mixture at every frame, in one product.
  Eigen::MatrixXd logProbs;
  prepared_->WeightedLogDensities(PreparedGmm::Expand(features), logProbs);
  TopTerms terms = TopTerms::Constant(kUnused);
  for (const auto column : logProbs.colwise()) {
    const std::span<const double> frame(column.data(), column.size());
    const std::span<int32_t> row = unfilled.first(topN);
    unfilled = unfilled.subspan(topN);
    pick(frame, row);
    std::ranges::transform(row, terms.data(), [frame](int32_t m) { return frame[m]; });
    const double logLikelihood = LogSum(terms);
    // Against a background that cannot explain a frame at all, any speaker would score hugely.
    if (!std::isfinite(logLikelihood) || logLikelihood <= kLogZero) return NoTopDistribs();
    top.logLikelihood += logLikelihood;
  }
  return top;
}

std::optional<double> Ubm::GetScore(const GmmInfo& speaker, const FeaturesInfo& features,
                                    const TopDistribs& top) const {
  // The lists hold this model's mixture indices, so equal counts keep them in range for the
  // speaker.
  if (speaker.numMixtures != info_.numMixtures || speaker.dim != info_.dim) {
    ZUN_LOGE("Params error");
    return std::nullopt;
  }
  const double score =
      (TopLogLikelihood(speaker, features, top.lists) - top.logLikelihood) / features.numFrames;
  if (!std::isfinite(score)) {
    ZUN_LOGE("Score is not finite");
    return std::nullopt;
  }
  return score;
}

}  // namespace Tonmerk::Zun
