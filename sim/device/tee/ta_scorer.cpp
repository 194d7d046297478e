/*
 * Scores a test embedding against models, by cosine or by PLDA. The constructor normalises the
 * test embedding once and, for PLDA, prepares it; Score then puts each model through the same
 * normalisation before comparing. What cannot be prepared is held as an empty vector or optional,
 * and Score answers nothing for it.
 */
#include "device/tee/ta_scorer.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>
#include <utility>

namespace Tonmerk::Sim {
namespace {

using Zun::Plda;

double Dot(std::span<const float> a, std::span<const float> b) {
  return std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
}

std::optional<Plda> ReadPlda(const Zun::PldaModelInfo& block) {
  Zun::DoubleMatrix transform(block.kDim, block.kDim);
  for (size_t row = 0; row < block.kDim; ++row) {
    std::ranges::copy(block.transform[row], transform.Row(row).begin());
  }
  return Plda::Create({std::begin(block.mean), std::end(block.mean)}, std::move(transform),
                      {std::begin(block.psi), std::end(block.psi)});
}

}  // namespace

// Normalized reads sqrtDim_, so that member must stay declared before test_.
TaScorer::TaScorer(std::span<const float> test, const Zun::PldaModelInfo& plda, bool cosine,
                   bool sqrtDim)
    : cosine_(cosine), sqrtDim_(sqrtDim), test_(Normalized(test)) {
  if (!cosine) plda_ = ReadPlda(plda);
  if (plda_) pldaTest_ = plda_->PrepareTest(test_);
}

std::optional<double> TaScorer::Score(std::span<const float> model, int32_t count) const {
  const std::vector<float> normalized = Normalized(model);
  if (normalized.empty() || normalized.size() != test_.size()) return std::nullopt;
  if (cosine_) return Dot(normalized, test_);
  if (!plda_ || !pldaTest_) return std::nullopt;
  const auto speaker = plda_->PrepareSpeaker(normalized, count);
  return speaker ? Plda::Score(*speaker, *pldaTest_) : std::nullopt;
}

std::vector<float> TaScorer::Normalized(std::span<const float> embedding) const {
  const double squaredLength = sqrtDim_ ? static_cast<double>(embedding.size()) : 1.0;
  // For (2, 2, 2, 2) the norm is 4, giving values of 0.5 and length 1. With sqrtDim_ it is sqrt(16
  // / 4) = 2, giving values of 1 and length 2.
  const double norm = std::sqrt(Dot(embedding, embedding) / squaredLength);
  // Turns away zero, infinite and not-a-number norms, and with them an empty embedding.
  if (!std::isnormal(norm)) return {};
  std::vector<float> normalized;
  for (const float value : embedding) normalized.push_back(static_cast<float>(value / norm));
  return normalized;
}

}  // namespace Tonmerk::Sim
