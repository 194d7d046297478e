// A host of the r-vector scorer, which has several users. Link zun_test_host and zun_sim_device.
//
//   RvectorHost host(kFusedScores);
//   ASSERT_EQ(host.Start(), 0);
//   const std::string userId = host.EnrollUser(1).text;
//   EXPECT_EQ(host.Identify(1), userId);
#pragma once

#include <cstdint>
#include <string>

#include "support/host.h"

namespace Tonmerk::Testing {

// Has the scorer hear both the phrase and free speech, and decide by their weighted sum. Without
// it, only the phrase is heard.
inline const ConfigOverrides kFusedScores = {{"EngineConfig.AlgConfig[0].TextAlgType", "2"},
                                             {"EngineConfig.BackendFusionStrategy", "2"}};

// A take of a voice, marked as text-independent.
Buffer FreeSpeech(int speaker, int take);

class RvectorHost : public Host {
 public:
  // kWakeupText has the directory "td1".
  explicit RvectorHost(const ConfigOverrides& config = {}) : RvectorHost(kRvectorScorer, config) {}

  // Initialises a new engine and names kWakeupText to it. Answers what Init did.
  int32_t Start();

  // Names a phrase, and free speech with it.
  void Configure(const std::string& phrase = kWakeupText);

  // Drops any enrolment under way and starts one: of a new user, or anew of `reEnrollId`.
  void BeginEnrollment(const std::string& reEnrollId = "");
  // Enrols takes of the phrase and of free speech, ready for Commit. Answers the first failure.
  int32_t EnrollTakes(int speaker);
  // Both of those, and the commit. The reply's text is the user id.
  Reply EnrollUser(int speaker, const std::string& reEnrollId = "");

  // The user whom a new take of the phrase and of free speech is accepted as; empty for nobody.
  std::string Identify(int speaker);

 protected:
  RvectorHost(Scorer scorer, const ConfigOverrides& config);
};

}  // namespace Tonmerk::Testing
