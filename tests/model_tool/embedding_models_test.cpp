// What the tool writes for the embedding scorers, as the library reads it.
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "config/config_parser.h"
#include "config/constants.h"
#include "embedding/pipeline/recording_recognition.h"
#include "pipeline_trials.h"
#include "support/model_dir.h"
#include "support/voices.h"

namespace Tonmerk::Sim {
namespace {

using namespace Testing;
using namespace Zun;

// Each row pairs one scorer with the algorithm type and the scoring rule that the parser must
// report for it. The feature settings are the same for all six rows, so they are fixed in the loop
// body; a scorer with other features would need its own column.
TEST(EmbeddingModels, EachConfigurationSelectsItsScorer) {
  for (const auto& [scorer, algType, scoring] :
       {std::tuple(kGmmScorer, ALG_TYPE_GMM, SCORE_ALG_PLDA),
        std::tuple(kXvectorPldaScorer, ALG_TYPE_XVECTOR, SCORE_ALG_PLDA),
        std::tuple(kXvectorCosineScorer, ALG_TYPE_XVECTOR, SCORE_ALG_COSINE),
        std::tuple(kFusedScorer, ALG_TYPE_GMM_XVECTOR, SCORE_ALG_PLDA),
        std::tuple(kRvectorScorer, ALG_TYPE_RVECTOR, SCORE_ALG_PLDA),
        std::tuple(kMultiSpeakerScorer, ALG_TYPE_RVECTOR_MS, SCORE_ALG_PLDA)}) {
    SCOPED_TRACE(scorer.name);
    const ModelDir models(scorer);
    const TempDir dataDir;
    const ConfigParser parser(models.Path(), dataDir.Path());
    // Both lookups choose their entry by text, so a scorer entry that covered just one of the two
    // phrases would fail here.
    for (const char* text : {Constants::DEFAULT_WAKEUP_PHRASE, Constants::DEFAULT_TEXT}) {
      EXPECT_EQ(parser.GetEngineConfig(text).value().algType, algType);
      const XvectorModelConfig config = parser.GetXvectorModelConfig(text).value();
      EXPECT_EQ(config.iVectorScoreAlgType, scoring);
      EXPECT_EQ(config.featureExtractAlgType, FEATURE_EXTRACT_FBANK);
      EXPECT_TRUE(config.cmvnNormalize);
    }
  }
}

// The threshold is read from the written configuration and the scores come from running the
// pipeline on the same directory, so the two must agree on one score scale, for PLDA and for
// cosine scoring alike.
TEST(EmbeddingModels, ThresholdsTellUnheardVoicesApart) {
  Corpus corpus;
  for (int speaker = 0; speaker < 4; ++speaker) {
    for (int take = 0; take < 6; ++take) {
      // Four speakers with six takes each give 24 recordings, which differ only in speaker and
      // take, as the middle argument stays 0.
      corpus.push_back({.speaker = std::to_string(speaker), .pcm = Speak(speaker, 0, take)});
    }
  }
  for (const Scorer scorer : {kXvectorPldaScorer, kXvectorCosineScorer}) {
    SCOPED_TRACE(scorer.name);
    const ModelDir models(scorer);
    const TempDir dataDir;
    // The parser is a temporary that is gone after this statement; config is held by value, so the
    // lookups below can still use it.
    const auto config = ConfigParser(models.Path(), dataDir.Path())
                            .GetXvectorModelConfig(Constants::DEFAULT_TEXT)
                            .value();
    const float threshold = config.modelThresholds.at({Constants::ENROLL_MODEL_NAME}).at(0)[0][1];
    const TrialScores scores = RunPipelineTrials(models.Path(), config.iVectorScoreAlgType, corpus);
    // A share of 1 needs every target strictly above the threshold, while an impostor may equal it
    // and still count as rejected.
    EXPECT_EQ(ShareAbove(scores.targets, threshold), 1);
    EXPECT_EQ(ShareAbove(scores.impostors, threshold), 0);
  }
}

TEST(EmbeddingModels, ReplayDetectorPassesSpeechOnceEnabled) {
  const ModelDir models(ConfigOverrides{{"EngineConfig.RecordingRecognition.Enable", "true"}});
  const TempDir dataDir;
  const EngineConfig config =
      ConfigParser(models.Path(), dataDir.Path()).GetEngineConfig("").value();
  RecordingRecognition detector;
  // A detector that failed to initialise has no verdict worth checking, so the test stops here in
  // that case.
  ASSERT_EQ(detector.Init(models.Path(), dataDir.Path(), config.recordingRecognitionConfig),
            ERROR_CODE_SUCCESS);
  EXPECT_TRUE(detector.RecognizeRecording(Speak(0, 0, 0)));
}

}  // namespace
}  // namespace Tonmerk::Sim
