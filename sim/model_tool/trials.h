// Trying a scorer on a corpus, to measure it and to find its thresholds.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include <json/value.h>

#include "model_tool/corpus.h"

namespace Tonmerk::Sim {

// One speaker model, and what to score against it. The numbers are places in the corpus.
struct Trial {
  std::vector<size_t> enrolment;
  std::vector<size_t> targets;    // The speaker's own other takes of the phrase.
  std::vector<size_t> impostors;  // Other speakers' takes of it.
};

// A trial for each speaker and phrase: up to three takes enrol, and the later half of the takes is
// scored. Throws std::runtime_error unless two speakers have two takes of one phrase.
std::vector<Trial> PlanTrials(const Corpus& corpus);

struct TrialScores {
  std::vector<double> targets;
  std::vector<double> impostors;
};

// Neither list of `scores` may be empty.
struct Calibration {
  explicit Calibration(TrialScores scores);

  // The threshold that lies this share of the way from the typical impostor to the typical target.
  double Between(double share) const { return impostorMedian + share * Spread(); }
  double Spread() const { return targetMedian - impostorMedian; }

  double targetMedian;
  double impostorMedian;
  double equalErrorRate;  // 0 to 1
  // Where that rate is reached; halfway across the gap when no score is on the wrong side.
  double equalErrorThreshold;
};

// The keys that every entry of "ModelConfig" has, with thresholds that fit `calibration`: that of
// sensibility 2 is `threshold`, 1 is stricter and 3 more lenient.
Json::Value ThresholdConfig(double threshold, const Calibration& calibration);

}  // namespace Tonmerk::Sim
