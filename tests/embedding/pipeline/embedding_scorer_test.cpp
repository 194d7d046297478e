/*
 * Checks how two embeddings become one score, by cosine or by PLDA, and when there is none. A test
 * vector is first prepared by the scorer and then compared with an enrolled vector and the number
 * of takes behind it; either step may answer with an empty optional. The cosine cases are worked
 * out by hand, the PLDA cases come from tables of Kaldi's results, and the last test holds the
 * remembering ScoreModel to what Score gives.
 */
#include "embedding/pipeline/embedding_scorer.h"

#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "embedding/pipeline/kaldi_model_files.h"
#include "support/kaldi_data.h"

namespace Tonmerk::Zun {
namespace {

using namespace Testing;
using Embedding = std::vector<float>;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The last parameter is the order of the norm that divides each vector. Cosine scoring needs no
// PLDA model, hence the empty optional.
EmbeddingScorer Cosine(bool normalize = true, bool divideBySqrtDim = false, float p = 2) {
  return {{.enableScoreCfg = {.normalize = normalize, .divideBySqrtDim = divideBySqrtDim},
           .normalizeRatio = p,
           .iVectorScoreAlgType = SCORE_ALG_COSINE},
          std::nullopt};
}

EmbeddingScorer KaldisPlda(bool normalize) {
  return {{.enableScoreCfg = {.normalize = normalize}},
          LoadPldaModel(KaldiDataPath("plda/model.kbin"), 12, 0.1).value()};
}

std::optional<float> Score(const EmbeddingScorer& scorer, std::span<const float> test,
                           std::span<const float> enrolled, uint32_t count = 1) {
  const auto prepared = scorer.PrepareTest(test);
  return prepared ? scorer.Score(*prepared, enrolled, count) : std::nullopt;
}

TEST(EmbeddingScorer, CosineHeedsEveryWayOfNormalising) {
  // The dot product is 3 * 8 = 24 throughout, and only the divisor changes. Order 2 gives lengths
  // 5 and 10, so 0.48; dividing each length by the root of 3 makes that 1.44. Order 0 counts the
  // non-zero values, 2 and 2. Order 1 adds magnitudes, 7 and 14. Order 3 takes the cube roots of
  // 27 + 64 and 512 + 216. Infinity takes the largest magnitudes, 4 and 8.
  const std::pair<EmbeddingScorer, float> kCases[] = {
      {Cosine(false), 24},
      {Cosine(), 24.0F / (5 * 10)},
      {Cosine(true, true), 3 * 24.0F / (5 * 10)},
      {Cosine(true, false, 0), 24.0F / (2 * 2)},
      {Cosine(true, false, 1), 24.0F / (7 * 14)},
      {Cosine(true, false, 3), 24 / std::cbrt(91.0F * 728)},
      {Cosine(true, false, kInfinity), 24.0F / (4 * 8)},
  };
  for (const auto& [scorer, score] : kCases) {
    EXPECT_FLOAT_EQ(Score(scorer, Embedding{3, -4, 0}, Embedding{8, 0, 6}).value(), score);
  }
}

TEST(EmbeddingScorer, PldaGivesKaldisScores) {
  const auto enrolled = KaldiTable<float>("plda/trials_enrolled");
  const auto tests = KaldiTable<float>("plda/trials_test");
  const auto countAndScore = KaldiTable<float>("plda/trials_count_llr");
  const EmbeddingScorer scorer = KaldisPlda(false);
  // Row i of all three tables belongs to the same trial. The third holds the number of enrolled
  // takes and then the expected score.
  for (size_t i = 0; i < tests.Rows(); ++i) {
    const auto count = static_cast<uint32_t>(countAndScore(i, 0));
    EXPECT_NEAR(Score(scorer, tests.Row(i), enrolled.Row(i), count).value(), countAndScore(i, 1),
                1e-5);
  }
}

TEST(EmbeddingScorer, PldaNormalisesBothLengthsFirst) {
  const Embedding small(12, 1);
  const Embedding large(12, 4);
  // Normalising brings twelve fours down to twelve ones, so the two scores agree exactly. The next
  // line shows that length does matter to the plain model, without which this equality would prove
  // nothing.
  EXPECT_EQ(Score(KaldisPlda(true), large, large).value(), Score(KaldisPlda(false), small, small));
  EXPECT_NE(Score(KaldisPlda(false), large, large).value(), Score(KaldisPlda(false), small, small));
}

TEST(EmbeddingScorer, WhatCannotBeComparedHasNoScore) {
  const Embedding sound(12, 1);
  const Embedding kUnsound[] = {
      {}, Embedding(11, 1), Embedding(12, kNan), Embedding(12, kInfinity)};
  for (EmbeddingScorer scorer : {Cosine(), Cosine(false), KaldisPlda(true), KaldisPlda(false)}) {
    // Prepared from a sound vector, so that in ScoreModel only the enrolled side can be at fault.
    const EmbeddingScorer::Test test = scorer.PrepareTest(sound).value();
    for (const Embedding& unsound : kUnsound) {
      EXPECT_FALSE(Score(scorer, unsound, sound));
      EXPECT_FALSE(Score(scorer, sound, unsound));
      EXPECT_FALSE(scorer.ScoreModel(test, unsound, 1));
    }
  }
  // A vector of zeros has no length to divide by. The cases after it are a norm of negative order,
  // a dot product of 12 * 1e60 that overflows a float, and a default configuration without a PLDA
  // model.
  EXPECT_FALSE(Score(Cosine(), Embedding(12, 0), sound));
  EXPECT_FALSE(Score(KaldisPlda(true), sound, Embedding(12, 0)));
  EXPECT_FALSE(Score(Cosine(true, false, -1), sound, sound));
  EXPECT_FALSE(Score(Cosine(false), Embedding(12, 1e30F), Embedding(12, 1e30F)));
  EXPECT_FALSE(Score(EmbeddingScorer({}, std::nullopt), sound, sound));
}

TEST(EmbeddingScorer, RememberedModelsNeverGoStale) {
  constexpr size_t kDim = 20;
  DoubleMatrix identity(kDim, kDim);
  for (size_t i = 0; i < kDim; ++i) identity(i, i) = 1;
  EmbeddingScorer scorer({},
                         Plda::Create(std::vector(kDim, 0.0), identity, std::vector(kDim, 2.0)));
  const EmbeddingScorer::Test test = scorer.PrepareTest(Embedding(kDim, 1)).value();

  // One model, changed in place at either end, and more often than the scorer can remember.
  Embedding model(kDim, 1);
  for (int change = 0; change < 600; ++change) {
    (change % 2 == 0 ? model.front() : model.back()) += 0.25F;
    // The score depends on the count too, so going from 1 to 5 and back with the same values would
    // expose a result remembered for the vector alone.
    for (const uint32_t count : {1, 5, 1}) {
      ASSERT_EQ(scorer.ScoreModel(test, model, count).value(), scorer.Score(test, model, count));
    }
  }
}

}  // namespace
}  // namespace Tonmerk::Zun
