/*
 * Derives the learner's settings from a scorer's thresholds, with the strictest enrolment
 * threshold as the bar an utterance has to reach. The settings shared by all scorers come first,
 * then those that depend on the scorer.
 */
#include "model_tool/learning_config.h"

#include "config/constants.h"

namespace Tonmerk::Sim {

Json::Value LearningConfig(Zun::AlgType algType, const Json::Value& modelEntry) {
  constexpr double kNoLimit = 10000.0;
  const Json::Value& thresholds = modelEntry["EnrollModelThreshold"][0];
  // ThresholdConfig puts the strictest column first: of 1.2, 1.0 and 0.8, this is 1.2.
  const Json::Value& strictest = thresholds[0];

  Json::Value entry;
  entry["SupportTexts"].append(Zun::Constants::DEFAULT_TEXT);
  entry["ScoreStrategy"] = Zun::SCORE_STRATEGY_LEARN_MODEL;
  entry["SnrThresholdForPcmFilter"] = 10;
  entry["HighPcmConfigNumForTrain"] = 0;
  entry["LowPcmConfigNumForTrain"] = 3;
  entry["ModelConfigNum"] = 5;
  // The r-vector learner gets a single threshold and leaves here, so its entry has none of the
  // limits set below.
  if (algType == Zun::ALG_TYPE_RVECTOR) {
    entry["PcmFilterStrategy"] = Zun::PCM_FILTER_STRATEGY_RVECTOR;
    entry["SpecialHighScoreThreshold"] = strictest;
    return entry;
  }

  entry["TestPcmOnOriModelThreshold"] = strictest;
  entry["TestPcmOnCurModelThreshold"] = strictest;
  // The upper limits are set so high that, in effect, only the lower ones decide.
  entry["TestPcmOnCurModelUpperLimit"] = kNoLimit;
  entry["ModelRedundanceRatio"] = -1;  // No utterance counts as redundant.
  entry["MostLikelySpeakerLowerLimit"] = strictest;
  entry["MostLikelySpeakerUpperLimit"] = kNoLimit;
  if (algType == Zun::ALG_TYPE_GMM) {
    entry["PcmFilterStrategy"] = Zun::PCM_FILTER_STRATEGY_ENROLL_AND_LEARN;
    entry["PcmConfigNumForVerify"] = 1;
    entry["TestPcmUpdateDuration"] = 30;
    entry["EnrollPcmOnNewModelThreshold"] = strictest;
  } else {
    // Once there is an averaged model, it alone is scored.
    entry["PcmFilterStrategy"] = Zun::PCM_FILTER_STRATEGY_ENROLL_OR_LEARN;
  }
  return entry;
}

}  // namespace Tonmerk::Sim
