#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "algorithm/gmm/gmm_file.h"
#include "model_tool/gmm_trainer.h"
#include "support/files.h"

namespace Tonmerk::Sim {
namespace {

double ShareAbove(const std::vector<double>& scores, double threshold) {
  return std::ranges::count_if(scores, [=](double score) { return score > threshold; }) /
         static_cast<double>(scores.size());
}

TEST(RealSpeech, TheGmmModelsAndTheirThresholdSuitStrangers) {
  const std::string speech = Testing::SourcePath("../shared/speech");
  if (!std::filesystem::exists(speech)) GTEST_SKIP() << "skipped: no recordings in " << speech;

  ModelDirectory models;
  AddGmmModels(ReadCorpus(speech + "/background"), {}, models);
  const Json::Value& entry = models.config["ModelConfig"]["Gmm"][0];
  const auto ubm = Zun::GmmFile::Decode(models.files[entry["UbmModelName"].asString()]);

  Corpus strangers = ReadCorpus(speech + "/trial");
  std::erase_if(strangers, [](const Recording& recording) { return recording.phrase == "free"; });
  const TrialScores scores = RunGmmTrials(ubm.value(), strangers);
  EXPECT_LE(Calibration(scores).equalErrorRate, 0.02);

  const double threshold = entry["EnrollModelThreshold"][0][1].asDouble();
  EXPECT_GE(ShareAbove(scores.targets, threshold), 0.97);
  EXPECT_LE(ShareAbove(scores.impostors, threshold), 0.02);
}

}  // namespace
}  // namespace Tonmerk::Sim
