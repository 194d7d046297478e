/*
 * Runs verification trials through the library's pipeline and measures which share of the scores
 * passes a threshold. Each recording is embedded once, and the planned trials then refer to those
 * embeddings by their index in the corpus.
 */
#pragma once

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embedding/pipeline/kaldi_algorithm.h"
#include "model_tool/embedding_trainer.h"
#include "model_tool/trials.h"

namespace Tonmerk::Sim {

// The comparison is strict: of 1, 2, 3 and 4 with threshold 3 the share is 0.25. An empty list
// gives 0 / 0.0, which is NaN and fails any equality or bound checked on it.
inline double ShareAbove(const std::vector<double>& scores, double threshold) {
  return std::ranges::count_if(scores, [=](double score) { return score > threshold; }) /
         static_cast<double>(scores.size());
}

// The trials of `corpus` through the library's pipeline, from the files of `modelDir` and with the
// network on the simulated NPU.
inline TrialScores RunPipelineTrials(const std::string& modelDir, Zun::IVectorScoreAlgType scoring,
                                     const Corpus& corpus) {
  Zun::KaldiAlgorithm pipeline;
  // The ASSERT macros return without a value and so cannot be used in a function that returns
  // scores; after a failure here the run goes on.
  EXPECT_EQ(pipeline.Init(EmbeddingPipelineConfig(modelDir, scoring)), ERROR_CODE_SUCCESS);
  std::vector<std::vector<float>> embeddings(corpus.size());
  for (size_t i = 0; i < corpus.size(); ++i) {
    EXPECT_EQ(pipeline.ComputeXvector(corpus[i].pcm, {.runTimeoutMs = 60000}, embeddings[i]),
              ERROR_CODE_SUCCESS);
  }

  TrialScores scores;
  for (const Trial& trial : PlanTrials(corpus)) {
    const auto count = static_cast<uint32_t>(trial.enrolment.size());
    // The model is the mean of the enrolment embeddings, summed from zero. Its length is taken
    // from the first embedding, and at() throws if another one is shorter.
    std::vector<float> model(embeddings[0].size());
    for (const size_t take : trial.enrolment) {
      for (size_t i = 0; i < model.size(); ++i) model[i] += embeddings[take].at(i) / count;
    }
    // GetScore is also told how many takes the mean covers. The lambda refers to this trial's
    // model and count, so it cannot outlive the loop body.
    const auto score = [&](size_t take) {
      return pipeline.GetScore(embeddings[take], model, count).value();
    };
    std::ranges::transform(trial.targets, std::back_inserter(scores.targets), score);
    std::ranges::transform(trial.impostors, std::back_inserter(scores.impostors), score);
  }
  return scores;
}

}  // namespace Tonmerk::Sim
