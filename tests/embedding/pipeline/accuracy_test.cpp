// The pipeline and the model tool together, on speakers that the models have not heard.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "embedding/pipeline/kaldi_algorithm.h"
#include "model_tool/embedding_trainer.h"
#include "model_tool/trials.h"
#include "support/model_dir.h"
#include "support/voices.h"

namespace Tonmerk::Zun {
namespace {

using namespace Testing;

// Embeds each recording once, then reuses the vectors for every trial, so a recording that enrols
// in one trial and is tested in another costs one run of the network. The scores come back pooled
// over all trials, split into targets and impostors.
Sim::TrialScores RunTrials(const std::string& modelDir, IVectorScoreAlgType scoring,
                           const Sim::Corpus& corpus) {
  KaldiAlgorithm pipeline;
  EXPECT_EQ(pipeline.Init(Sim::EmbeddingPipelineConfig(modelDir, scoring)), ERROR_CODE_SUCCESS);
  std::vector<std::vector<float>> embeddings(corpus.size());
  for (size_t i = 0; i < corpus.size(); ++i) {
    // A failure here is recorded but does not stop the loop, so later steps may meet an embedding
    // of the wrong length.
    EXPECT_EQ(pipeline.ComputeXvector(corpus[i].pcm, {.runTimeoutMs = 60000}, embeddings[i]),
              ERROR_CODE_SUCCESS);
  }

  Sim::TrialScores scores;
  for (const Sim::Trial& trial : Sim::PlanTrials(corpus)) {
    const auto count = static_cast<uint32_t>(trial.enrolment.size());
    std::vector<float> model(embeddings[0].size());
    for (const size_t take : trial.enrolment) {
      // Each take is divided before it is added, which gives the mean: values 0.6 and 0.2 over two
      // takes add 0.3 and 0.1 to make 0.4. The checked at() throws if a take is shorter than the
      // first embedding.
      for (size_t i = 0; i < model.size(); ++i) model[i] += embeddings[take].at(i) / count;
    }
    // The scorer needs the number of takes behind the mean as well as the mean itself. A pair
    // without a score throws in value(), so it cannot drop out of the rates unnoticed.
    const auto score = [&](size_t take) {
      return pipeline.GetScore(embeddings[take], model, count).value();
    };
    std::ranges::transform(trial.targets, std::back_inserter(scores.targets), score);
    std::ranges::transform(trial.impostors, std::back_inserter(scores.impostors), score);
  }
  return scores;
}

// The share of `scores` that pass at the middle sensibility.
double Accepted(const std::vector<double>& scores, const Json::Value& entry) {
  const double threshold = entry["EnrollModelThreshold"][0][1].asDouble();
  // The cast must come before the division, or 3 of 4 would give 0 and not 0.75. An empty list
  // gives NaN, which fails every comparison made with the result below.
  return static_cast<double>(
             std::ranges::count_if(scores, [&](double score) { return score > threshold; })) /
         scores.size();
}

TEST(EmbeddingAccuracy, TestModelsTellSyntheticVoicesApart) {
  Sim::Corpus corpus;
  for (int speaker = 0; speaker < 4; ++speaker) {
    for (int take = 0; take < 6; ++take) {
      corpus.push_back({.speaker = std::to_string(speaker), .pcm = Speak(speaker, 0, take)});
    }
  }
  for (const Scorer scorer : {kXvectorPldaScorer, kXvectorCosineScorer}) {
    const ModelDir models(scorer);
    Json::Value config;
    std::istringstream(ReadFile(models.ConfigPath())) >> config;
    const Json::Value& entry = config["ModelConfig"]["Xvector"][0];
    // Scoring type and threshold are read from the same entry, so a score is never held against
    // the other scorer's threshold.
    const auto scoring = static_cast<IVectorScoreAlgType>(entry["IVectorScoreAlgType"].asInt());
    const Sim::TrialScores scores = RunTrials(models.Path(), scoring, corpus);
    // Both bounds are exact: a single target refused or a single impostor passed fails the test.
    EXPECT_EQ(Accepted(scores.targets, entry), 1) << scorer.name;
    EXPECT_EQ(Accepted(scores.impostors, entry), 0) << scorer.name;
  }
}

TEST(EmbeddingAccuracy, RealSpeech) {
  const std::string speech = SourcePath("../shared/speech");
  if (!ZUN_FULL_SPEED || !std::filesystem::exists(speech)) {
    GTEST_SKIP() << "skipped: needs " << speech << " and a native build without sanitizers";
  }
  Sim::ModelDirectory models;
  const auto entries = Sim::AddEmbeddingModels(Sim::ReadCorpus(speech + "/background"), {}, models);
  const TempDir dir;
  // The models must be on disk before RunTrials, whose pipeline reads them from this folder.
  models.Write(dir.Path());

  Sim::Corpus corpus = Sim::ReadCorpus(speech + "/trial");
  // Dropped before the trials are planned, so that free speech serves neither as enrolment nor as
  // test.
  std::erase_if(corpus, [](const Sim::Recording& recording) { return recording.phrase == "free"; });
  for (const auto& [scoring, entry] :
       {std::pair(SCORE_ALG_PLDA, entries.plda), std::pair(SCORE_ALG_COSINE, entries.cosine)}) {
    const Sim::TrialScores scores = RunTrials(dir.Path(), scoring, corpus);
    const double equalErrorRate = Sim::Calibration(scores).equalErrorRate;
    const double owners = Accepted(scores.targets, entry);
    const double impostors = Accepted(scores.impostors, entry);
    std::printf("%s: EER %.1f %%; the threshold passes %.1f %% of owners, %.1f %% of impostors\n",
                scoring == SCORE_ALG_PLDA ? "plda" : "cosine", 100 * equalErrorRate, 100 * owners,
                100 * impostors);
    // The equal error rate does not depend on the configured threshold, while the next two limits
    // do. Good models with a badly placed threshold would pass here and fail below.
    EXPECT_LE(equalErrorRate, 0.06);
    EXPECT_GE(owners, 0.75);
    EXPECT_LE(impostors, 0.02);
  }
}

}  // namespace
}  // namespace Tonmerk::Zun
