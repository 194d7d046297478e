/*
 * Scores a test embedding against enrolled ones in two stages. Both sides are first normalised
 * and, for PLDA, transformed; Compare then works on the prepared forms alone. One PrepareTest
 * result serves many calls of Score or ScoreModel, which differ in that ScoreModel keeps the
 * prepared models in a map. A failure at any stage travels up as an empty optional. The map is
 * changed without a lock.
 */
#include "embedding/pipeline/embedding_scorer.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string_view>

#include "numerics/eigen_view.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN IvectorAlgorithm";

// Twice the most models that any scorer holds. Only models that have since been replaced or deleted
// can fill it, so starting over is rare.
constexpr size_t kMaxKnownModels = 256;

// Any few values tell one voice's embedding from another's.
constexpr size_t kHashedBytes = 16 * sizeof(float);

// A view of the caller's memory, not a copy. Comparing bytes tells 0.0 from -0.0, which costs at
// most a needless preparation.
std::string_view Bytes(std::span<const float> values) {
  return {reinterpret_cast<const char*>(values.data()), values.size_bytes()};
}

// With p = 0, the number of values that are not zero. NaN for a negative p.
float PNorm(std::span<const float> values, float p) {
  if (p < 0) return std::numeric_limits<float>::quiet_NaN();
  // In double, since the square of a float such as 1e30 would overflow a float.
  const auto magnitudes = AsArray(values).cast<double>().abs();
  if (p == 0) return static_cast<float>((magnitudes != 0).count());
  if (p == 2) return static_cast<float>(magnitudes.matrix().norm());
  // For {3, -4} and p = 1 the largest is 4, the scaled values 0.75 and 1 add up to 1.75, and 4 *
  // 1.75 gives 7. There must be at least one value, which GetNormalize has checked.
  const double largest = magnitudes.maxCoeff();
  // Avoids 0 / 0; GetNormalize then reports the zero vector.
  if (largest == 0) return 0;
  // Scaled so that no power overflows.
  return static_cast<float>(largest * std::pow((magnitudes / largest).pow(p).sum(), 1.0 / p));
}

bool HaveOneDimension(std::span<const float> test, std::span<const float> enrolled) {
  if (test.size() == enrolled.size()) return true;
  ZUN_LOGE(
      "Model dimensions are not equal, test vector dim: %{public}d, train vector dim: %{public}d",
      static_cast<int>(test.size()), static_cast<int>(enrolled.size()));
  return false;
}

}  // namespace

EmbeddingScorer::EmbeddingScorer(const KaldiAlgorithmConfig& config, std::optional<Plda> plda)
    : cosine_(config.iVectorScoreAlgType == SCORE_ALG_COSINE),
      steps_(config.enableScoreCfg),
      normalizeRatio_(config.normalizeRatio),
      plda_(std::move(plda)) {}

std::optional<std::vector<float>> EmbeddingScorer::GetNormalize(
    std::span<const float> embedding) const {
  if (embedding.empty()) {
    ZUN_LOGE("input vector is zero");
    return std::nullopt;
  }
  std::vector<float> normalized(embedding.begin(), embedding.end());
  if (!steps_.normalize) return normalized;

  float norm = PNorm(embedding, normalizeRatio_);
  // This makes the length sqrt(dim) instead of 1 when the ratio is 2: {3, 4} has norm 5, 5 /
  // sqrt(2) is about 3.54, and the result is about {0.85, 1.13}.
  if (steps_.divideBySqrtDim) norm = static_cast<float>(norm / std::sqrt(embedding.size()));
  if (norm == 0) {
    ZUN_LOGE("Zero ivector");
    return std::nullopt;
  }
  // Catches the NaN of a negative ratio, and an infinite norm, which would turn finite values into
  // zeros.
  if (!std::isfinite(norm)) {
    ZUN_LOGE("Ivector norm is not finite, ratio: %{public}f", normalizeRatio_);
    return std::nullopt;
  }
  AsArray(normalized) /= norm;
  return normalized;
}

std::optional<EmbeddingScorer::Test> EmbeddingScorer::PrepareTest(
    std::span<const float> embedding) const {
  auto normalized = GetNormalize(embedding);
  if (!normalized) return std::nullopt;
  if (cosine_) return Test{.normalized = std::move(*normalized)};

  auto projected = plda_ ? plda_->PrepareTest(*normalized) : std::nullopt;
  if (!projected) {
    ZUN_LOGE("Plda transform of the test ivector failed");
    return std::nullopt;
  }
  // PLDA keeps the normalised form too, because Score and ScoreModel read the test's dimension
  // from it.
  return Test{std::move(*normalized), std::move(*projected)};
}

std::optional<EmbeddingScorer::Model> EmbeddingScorer::PrepareModel(std::span<const float> enrolled,
                                                                    uint32_t enrolledCount) const {
  auto normalized = GetNormalize(enrolled);
  if (!normalized) return std::nullopt;
  if (cosine_) return Model{.normalized = std::move(*normalized)};

  // The count goes into the prepared speaker, so one embedding with two counts gives two different
  // models.
  auto speaker = plda_ ? plda_->PrepareSpeaker(*normalized, enrolledCount) : std::nullopt;
  if (!speaker) {
    ZUN_LOGE("Plda transform of the train ivector failed");
    return std::nullopt;
  }
  return Model{.speaker = std::move(*speaker)};
}

std::optional<float> EmbeddingScorer::Compare(const Test& test, const Model& model) const {
  // Both sides must have one dimension, which the callers check first. The dot product is a cosine
  // only if normalising gave both sides length 1; at length sqrt(dim) it reaches up to dim.
  const std::optional<double> score =
      cosine_ ? AsVector(test.normalized).dot(AsVector(model.normalized))
              : Plda::Score(model.speaker, test.projected);
  // Tested as a float, because a double such as 1e300 is finite but does not fit into one.
  if (score && std::isfinite(static_cast<float>(*score))) return static_cast<float>(*score);
  ZUN_LOGE("Score is not finite");
  return std::nullopt;
}

std::optional<float> EmbeddingScorer::Score(const Test& test, std::span<const float> enrolled,
                                            uint32_t enrolledCount) const {
  if (!HaveOneDimension(test.normalized, enrolled)) return std::nullopt;
  const auto model = PrepareModel(enrolled, enrolledCount);
  return model ? Compare(test, *model) : std::nullopt;
}

std::optional<float> EmbeddingScorer::ScoreModel(const Test& test, std::span<const float> enrolled,
                                                 uint32_t enrolledCount) {
  if (!HaveOneDimension(test.normalized, enrolled)) return std::nullopt;

  const std::string_view bytes = Bytes(enrolled);
  // Only the first 16 values are hashed, or all of a shorter embedding, to keep the lookup cheap.
  const std::pair key(std::hash<std::string_view>()(bytes.substr(0, kHashedBytes)), enrolledCount);
  auto known = knownModels_.find(key);
  // The full comparison settles collisions. Two embeddings that agree in their first 16 values and
  // count take turns in one slot: their scores stay right, but each change prepares the model
  // again.
  if (known == knownModels_.end() || Bytes(known->second.embedding) != bytes) {
    auto model = PrepareModel(enrolled, enrolledCount);
    if (!model) return std::nullopt;
    // This invalidates `known`, which is set anew below.
    if (knownModels_.size() >= kMaxKnownModels) knownModels_.clear();
    // The values are copied, since the span belongs to the caller and later lookups compare
    // against them.
    KnownModel fresh{{enrolled.begin(), enrolled.end()}, std::move(*model)};
    known = knownModels_.insert_or_assign(key, std::move(fresh)).first;
  }
  return Compare(test, known->second.prepared);
}

}  // namespace Tonmerk::Zun
