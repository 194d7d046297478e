// Every scorer with its models in either place, and a host that can drive any of them. For tests
// of what must hold whatever the configuration. Link zun_test_host and zun_sim_device; a test that
// puts models in the trusted application also wants a Sim::TeeControl, for a store of its own.
//
//   DeployedHost host(deployment);
//   ASSERT_EQ(host.Start(), 0);
//   ASSERT_EQ(host.EnrollVoice(2, "ann").firstArg, 0);
//   EXPECT_TRUE(host.Recognize(2));
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/rvector_host.h"

namespace Tonmerk::Testing {

struct Deployment {
  // Who gives a speaker an id, where there are several of them.
  enum Naming { kOneSpeaker, kEngineNames, kHostNames };

  bool HasUsers() const { return naming != kOneSpeaker; }
  bool Learns() const { return naming != kHostNames; }

  const char* name;
  Scorer scorer;
  Naming naming;
  bool inTa;
};

inline constexpr Deployment kDeployments[] = {
    {"GmmLocal", kGmmScorer, Deployment::kOneSpeaker, false},
    {"GmmInTa", kGmmScorer, Deployment::kOneSpeaker, true},
    {"XvectorLocal", kXvectorPldaScorer, Deployment::kOneSpeaker, false},
    {"XvectorInTa", kXvectorPldaScorer, Deployment::kOneSpeaker, true},
    {"FusedLocal", kFusedScorer, Deployment::kOneSpeaker, false},
    {"FusedInTa", kFusedScorer, Deployment::kOneSpeaker, true},
    {"RvectorLocal", kRvectorScorer, Deployment::kEngineNames, false},
    {"RvectorInTa", kRvectorScorer, Deployment::kEngineNames, true},
    {"MultiSpeakerLocal", kMultiSpeakerScorer, Deployment::kHostNames, false},
    {"MultiSpeakerInTa", kMultiSpeakerScorer, Deployment::kHostNames, true},
};

inline void PrintTo(const Deployment& deployment, std::ostream* out) { *out << deployment.name; }

// Has the learners train from a single recording.
inline const ConfigOverrides kQuickLearning = {
    {"AutoLearnerConfig.Gmm.LowPcmConfigNumForTrain", "1"},
    {"AutoLearnerConfig.Xvector.LowPcmConfigNumForTrain", "1"}};

// A take of a voice: the phrase, and for the r-vector scorer free speech too.
std::vector<Buffer> Say(const Deployment& deployment, int voice, int take);

// The id that a verdict accepts the voice as, which is empty where there is one speaker.
std::optional<std::string> Recognized(const Deployment& deployment, const Host::Verdict& verdict);

// Has learning on wherever the scorer learns. The r-vector scorer hears the phrase and free speech.
class DeployedHost : public RvectorHost {
 public:
  static constexpr int kFreshTake = 50;

  explicit DeployedHost(const Deployment& deployment, const ConfigOverrides& config = {});

  // Initialises a new engine, ready to enrol and verify. Answers what Init did.
  int32_t Start();

  // Enrols and commits a first enrolment or a new user, whom a host that names users calls `id`.
  // The reply's text is the user's id, whoever gave it. The takes begin at `firstTake`.
  Reply EnrollVoice(int voice, const std::string& id = "", int firstTake = 0);
  // As EnrollVoice, with a commit before the last take as well. Answers that one when it was not
  // refused as too early.
  Reply EnrollVoiceCommittingEarly(int voice, const std::string& id = "");
  // The same as a re-enrolment: of the one speaker, or of the user `id`.
  Reply ReEnrollVoice(int voice, const std::string& id = "", int firstTake = 0);

  // Verifies a take of the voice, and answers as Recognized does.
  std::optional<std::string> Recognize(int voice, int take = kFreshTake);

  // Rebuilds the learned models of whoever was recognised last. Answers 0 when that succeeded.
  // `plainBackups` tells the engine that the backups are stored plain, to be sealed by the key
  // store.
  int32_t ReLearn(bool plainBackups = false);

  // False while an enrolment is open: the engine then leaves verifications unanswered.
  bool Verifies();

 private:
  Reply EnrollAndCommit(int voice, const std::string& id, int firstTake, bool early = false);

  const Deployment deployment_;
};

}  // namespace Tonmerk::Testing
