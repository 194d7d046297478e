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

// Two halves with no speaker in common, and with men and women alike. A model scores the speakers
// it was trained on far lower than strangers, so thresholds are fitted with a model of one half on
// the trials of the other. Throws std::runtime_error for fewer than four speakers.
std::array<Corpus, 2> SplitSpeakers(const Corpus& corpus);

struct TrialScores {
  std::vector<double> targets;
  std::vector<double> impostors;

  void Add(const TrialScores& more);
};

// Neither list of `scores` may be empty.
struct Calibration {
  explicit Calibration(TrialScores scores, size_t oneImpostorIn = 200);

  double targetMedian;
  double impostorMedian;
  double equalErrorRate;  // 0 to 1
  // Where that rate is reached; halfway across the gap when no score is on the wrong side.
  double equalErrorThreshold;
  // That, raised if need be until no more than one impostor in `oneImpostorIn` passes.
  double guardedThreshold;
};

// The keys that every entry of "ModelConfig" has, with thresholds that fit `calibration`: that of
// sensibility 2 is the guarded one, 1 is stricter and 3 more lenient.
Json::Value ThresholdConfig(const Calibration& calibration);

}  // namespace Tonmerk::Sim
