/*
 * Trains models on one set of real recordings and tries them on another, so that the thresholds
 * chosen in training face recordings they were not derived from. Each test checks two things: how
 * well the scores separate at their own best threshold, and how well they separate at the
 * threshold stored in the configuration.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "algorithm/gmm/gmm_file.h"
#include "model_tool/gmm_trainer.h"
#include "pipeline_trials.h"
#include "support/files.h"

namespace Tonmerk::Sim {
namespace {

// Loads both corpora afresh for each test and skips the test when the recordings are absent.
class RealSpeech : public testing::Test {
 protected:
  void SetUp() override {
    const std::string speech = Testing::SourcePath("../shared/speech");
    // The skip returns from SetUp, and GoogleTest then leaves out the test body, so the tests may
    // rely on both corpora being loaded.
    if (!std::filesystem::exists(speech)) GTEST_SKIP() << "skipped: no recordings in " << speech;
    background_ = ReadCorpus(speech + "/background");
    strangers_ = ReadCorpus(speech + "/trial");
    // Only the trial set loses its "free" takes; the background set keeps whatever was read.
    std::erase_if(strangers_, [](const Recording& take) { return take.phrase == "free"; });
  }

  Corpus background_;
  Corpus strangers_;
};

TEST_F(RealSpeech, TheGmmModelsAndTheirThresholdSuitStrangers) {
  ModelDirectory models;
  AddGmmModels(background_, {}, models);
  const Json::Value& entry = models.config["ModelConfig"]["Gmm"][0];
  // The model is decoded straight from memory, with the name in the configuration as the key into
  // the files, so nothing has to be written to disk.
  const auto ubm = Zun::GmmFile::Decode(models.files[entry["UbmModelName"].asString()]);

  const TrialScores scores = RunGmmTrials(ubm.value(), strangers_);
  // This rate is found at the threshold that suits these scores best, so it judges the models
  // alone; the shares below judge the stored threshold.
  EXPECT_LE(Calibration(scores).equalErrorRate, 0.02);

  const double threshold = entry["EnrollModelThreshold"][0][1].asDouble();
  EXPECT_GE(ShareAbove(scores.targets, threshold), 0.97);
  EXPECT_LE(ShareAbove(scores.impostors, threshold), 0.02);
}

TEST_F(RealSpeech, TheEmbeddingModelsAndTheirThresholdsSuitStrangers) {
  ModelDirectory models;
  const XvectorEntries entries = AddEmbeddingModels(background_, {}, models);
  const Testing::TempDir dir;
  // The pipeline loads its models from a path, so the directory must be written before the trials
  // run.
  models.Write(dir.Path());

  // One training yields both entries; they share the written files but each has its own threshold,
  // as PLDA and cosine scores are computed differently.
  for (const auto& [scoring, entry] : {std::pair(Zun::SCORE_ALG_PLDA, entries.plda),
                                       std::pair(Zun::SCORE_ALG_COSINE, entries.cosine)}) {
    SCOPED_TRACE(scoring);
    const TrialScores scores = RunPipelineTrials(dir.Path(), scoring, strangers_);
    EXPECT_LE(Calibration(scores).equalErrorRate, 0.06);

    const double threshold = entry["EnrollModelThreshold"][0][1].asDouble();
    EXPECT_GE(ShareAbove(scores.targets, threshold), 0.75);
    EXPECT_LE(ShareAbove(scores.impostors, threshold), 0.02);
  }
}

}  // namespace
}  // namespace Tonmerk::Sim
