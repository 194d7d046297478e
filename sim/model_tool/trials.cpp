/*
 * Plans trials over a corpus and turns their scores into thresholds. Recordings are referred to by
 * their index in the corpus, and speakers are compared only on the same phrase. Calibration looks
 * for the point where the share of rejected targets comes closest to that of accepted impostors,
 * and ThresholdConfig spreads a stricter and a more lenient value around the result.
 */
#include "model_tool/trials.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace Tonmerk::Sim {
namespace {

using Takes = std::vector<size_t>;

// Rounds down: five takes give the last two, and a single take gives none.
std::span<const size_t> LaterHalf(const Takes& takes) {
  return std::span(takes).last(takes.size() / 2);
}

Trial PlanTrial(const std::map<std::string, Takes>& bySpeaker, const std::string& owner) {
  constexpr size_t kEnrolmentTakes = 3;
  Trial trial;
  for (const auto& [speaker, takes] : bySpeaker) {
    const std::span<const size_t> scored = LaterHalf(takes);
    std::ranges::copy(scored,
                      std::back_inserter(speaker == owner ? trial.targets : trial.impostors));
  }
  trial.enrolment = bySpeaker.at(owner);
  // The targets must have been collected by now, because enrolment may use only takes that aren't
  // scored. Five takes give three for enrolment and two targets, four give two and two, and of
  // eight the fourth goes unused.
  trial.enrolment.resize(std::min(kEnrolmentTakes, trial.enrolment.size() - trial.targets.size()));
  return trial;
}

// The share of values at or below `threshold`: for 1, 2, 3, 4 and a threshold of 2 it is 0.5. The
// values must be sorted and not empty.
double ShareUpTo(const std::vector<double>& sorted, double threshold) {
  return static_cast<double>(std::ranges::upper_bound(sorted, threshold) - sorted.begin()) /
         sorted.size();
}

}  // namespace

std::vector<Trial> PlanTrials(const Corpus& corpus) {
  std::map<std::string, std::map<std::string, Takes>> byPhrase;
  for (size_t i = 0; i < corpus.size(); ++i) {
    byPhrase[corpus[i].phrase][corpus[i].speaker].push_back(i);
  }
  std::vector<Trial> trials;
  for (const auto& [phrase, bySpeaker] : byPhrase) {
    for (const auto& [speaker, takes] : bySpeaker) {
      Trial trial = PlanTrial(bySpeaker, speaker);
      // A speaker with one take of the phrase has no targets, and a phrase without other speakers
      // who repeat it has no impostors. Such trials are dropped.
      if (!trial.targets.empty() && !trial.impostors.empty()) trials.push_back(std::move(trial));
    }
  }
  if (trials.empty()) throw std::runtime_error("too few speakers with several takes of a phrase");
  return trials;
}

std::array<Corpus, 2> SplitSpeakers(const Corpus& corpus) {
  std::set<std::pair<bool, std::string>> speakers;
  for (const Recording& recording : corpus) speakers.emplace(recording.female, recording.speaker);
  if (speakers.size() < 4) throw std::runtime_error("at least four speakers are needed");

  std::array<Corpus, 2> halves;
  for (const Recording& recording : corpus) {
    const auto speaker = speakers.find({recording.female, recording.speaker});
    // The set is ordered by gender, then by name, and its members go to the halves in turn, which
    // spreads both genders. Males a, b, c and females d, e give a, c, e and b, d.
    halves[std::distance(speakers.begin(), speaker) % 2].push_back(recording);
  }
  return halves;
}

void TrialScores::Add(const TrialScores& more) {
  targets.insert(targets.end(), more.targets.begin(), more.targets.end());
  impostors.insert(impostors.end(), more.impostors.begin(), more.impostors.end());
}

// Both lists must hold at least one score, and `oneImpostorIn` must be at least 2, or the index of
// the guarded threshold would run off the list.
Calibration::Calibration(TrialScores scores, size_t oneImpostorIn) {
  auto [targets, impostors] = std::move(scores);
  std::ranges::sort(targets);
  std::ranges::sort(impostors);
  targetMedian = targets[targets.size() / 2];
  impostorMedian = impostors[impostors.size() / 2];

  std::vector<double> all;
  std::ranges::merge(targets, impostors, std::back_inserter(all));
  equalErrorRate = 0.5;
  equalErrorThreshold = all.back();
  double smallestImbalance = std::numeric_limits<double>::infinity();
  for (size_t i = 1; i < all.size(); ++i) {
    // Candidates lie midway between neighbouring scores. With targets 3, 5 and impostors 1, 4, the
    // threshold 3.5 rejects one target and accepts one impostor, so the rates balance at 0.5.
    // Among equally balanced candidates the lowest wins.
    const double threshold = (all[i - 1] + all[i]) / 2;
    const double falseRejects = ShareUpTo(targets, threshold);
    const double falseAccepts = 1.0 - ShareUpTo(impostors, threshold);
    if (const double imbalance = std::abs(falseRejects - falseAccepts);
        imbalance < smallestImbalance) {
      smallestImbalance = imbalance;
      equalErrorRate = (falseRejects + falseAccepts) / 2;
      equalErrorThreshold = threshold;
    }
  }
  // Caps the accepted impostors even where the error rates balance lower. With 1000 impostors and
  // one in 100 allowed, index 989 is taken, which leaves ten scores behind it. With fewer
  // impostors than `oneImpostorIn`, it is the highest score.
  guardedThreshold = std::max(equalErrorThreshold,
                              impostors[impostors.size() - 1 - impostors.size() / oneImpostorIn]);
}

Json::Value ThresholdConfig(const Calibration& calibration) {
  const double threshold = calibration.guardedThreshold;
  // Scales with the distance between typical scores. Medians of 3 and -1 give a step of 0.2, so a
  // threshold of 1 yields the columns 1.2, 1.0, 0.8 and a second chance from 0.6.
  const double step = 0.05 * (calibration.targetMedian - calibration.impostorMedian);
  Json::Value table;  // A single row, so the same at every signal-to-noise ratio.
  for (const double column : {threshold + step, threshold, threshold - step}) {
    table[0].append(column);
  }
  Json::Value entry;
  entry["Text"] = "Default";
  entry["EnrollModelThreshold"] = table;
  entry["LearnModelThreshold"] = table;
  entry["SecondChanceDelta"] = step;
  entry["SecondChanceThreshold"] = threshold - 2 * step;
  return entry;
}

}  // namespace Tonmerk::Sim
