#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "embedding/pipeline/kaldi_algorithm_config.h"
#include "numerics/plda.h"

namespace Tonmerk::Zun {

// Compares embeddings, by cosine or by PLDA. A score that it answers is finite; a pair that cannot
// be compared has none, and the log says why. One thread at a time.
class EmbeddingScorer {
 public:
  // The embedding of an utterance, ready to be scored against any number of models.
  struct Test {
    std::vector<float> normalized;
    Plda::Test projected;  // Unused by cosine scoring.
  };

  // Without `plda`, only cosine scoring yields scores.
  EmbeddingScorer(const KaldiAlgorithmConfig& config, std::optional<Plda> plda);

  std::optional<Test> PrepareTest(std::span<const float> embedding) const;

  // `enrolled` is the mean of `enrolledCount` utterances. Only PLDA heeds the count, and takes 0 as
  // 1. This prepares `enrolled` afresh, which suits an embedding that is scored just once.
  std::optional<float> Score(const Test& test, std::span<const float> enrolled,
                             uint32_t enrolledCount) const;

  // The same score, for an embedding that will come again: its prepared form is remembered. It is
  // known by its values and count, so a model that has changed needs no announcing.
  std::optional<float> ScoreModel(const Test& test, std::span<const float> enrolled,
                                  uint32_t enrolledCount);

 private:
  struct Model {
    std::vector<float> normalized;
    Plda::Speaker speaker;  // Unused by cosine scoring.
  };

  struct KnownModel {
    std::vector<float> embedding;
    Model prepared;
  };

  std::optional<std::vector<float>> GetNormalize(std::span<const float> embedding) const;
  std::optional<Model> PrepareModel(std::span<const float> enrolled, uint32_t enrolledCount) const;
  std::optional<float> Compare(const Test& test, const Model& model) const;

  bool cosine_;
  EnableScoreCfg steps_;
  float normalizeRatio_;
  std::optional<Plda> plda_;
  std::map<std::pair<size_t, uint32_t>, KnownModel> knownModels_;  // By hash and count.
};

}  // namespace Tonmerk::Zun
