// An engine follows the models that another engine on the same directory changes, also where that
// change is not whole yet, or cannot be read at once.
#include <algorithm>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/tee/tee_control.h"
#include "support/deployment.h"
#include "support/faulty_file_system.h"
#include "support/simulated_device.h"

namespace Tonmerk::Testing {
namespace {

constexpr int kOwner = 2;
constexpr int kNewcomer = 3;

const Deployment& FusedLocal() {
  for (const Deployment& deployment : kDeployments) {
    if (std::string(deployment.name) == "FusedLocal") return deployment;
  }
  throw std::logic_error("no local fused deployment");
}

struct Replacement {
  const char* name;
  bool reEnrolment;        // Otherwise a first enrolment of the newcomer.
  bool installedBySecond;  // The other engine puts the pair in place, and not the committing one.

  friend void PrintTo(const Replacement& replacement, std::ostream* out) {
    *out << replacement.name;
  }
};

// Two engines on one data directory: the first enrols the owner, and the second has then loaded
// the owner's models.
struct OwnersEngines {
  explicit OwnersEngines(const Deployment& deployment) : first(deployment), second(deployment) {
    second.Info().dataDir = first.Info().dataDir;
  }

  void Start() {
    ASSERT_EQ(first.Start(), 0);
    ASSERT_EQ(second.Start(), 0);
    owner = first.EnrollVoice(kOwner).text;
    ASSERT_EQ(second.Recognize(kOwner), owner);
  }

  DeployedHost first;
  DeployedHost second;
  std::string owner;  // Whom the owner is enrolled as.
};

// The fused scorer's commit may store its new pair of models and leave it waiting to be put in
// place. Other engines then follow that pair, never the one that it replaces.
using WaitingPairTest = SimulatedDeviceTest<Replacement>;

// The commit's renames fail from the one that would put the pair in place: it answers 0 and the
// pair waits. The other engine, which had loaded the owner's models, accepts nobody while the pair
// cannot be put in place, and from then on only the newcomer, whichever engine installs it.
TEST_P(WaitingPairTest, AnotherEngineFollowsAPairLeftWaiting) {
  OwnersEngines engines(FusedLocal());
  ASSERT_NO_FATAL_FAILURE(engines.Start());
  auto& [first, second, owner] = engines;

  {
    FaultyFileSystem disk(first.Stored("enroll/ghmm"));
    // The first rename there stores the new GMM beside the one in place, the second replaces it.
    disk.FailFromNth(FaultyFileSystem::kRename, 2);
    const Reply committed =
        GetParam().reEnrolment ? first.ReEnrollVoice(kNewcomer) : first.EnrollVoice(kNewcomer);
    ASSERT_EQ(committed.firstArg, 0);
    ASSERT_GT(disk.Faults(), 0);
    EXPECT_EQ(second.Recognize(kOwner), std::nullopt);
    EXPECT_EQ(second.Recognize(kNewcomer), std::nullopt);
  }
  if (GetParam().installedBySecond) {
    EXPECT_EQ(second.Recognize(kNewcomer), owner);
    EXPECT_EQ(first.Recognize(kNewcomer), owner);
  } else {
    EXPECT_EQ(first.Recognize(kNewcomer), owner);
    EXPECT_EQ(second.Recognize(kNewcomer), owner);
  }
  EXPECT_EQ(second.Recognize(kOwner), std::nullopt);
  EXPECT_EQ(first.Recognize(kOwner), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(, WaitingPairTest,
                         testing::Values(Replacement{"ReEnrolment", true, false},
                                         Replacement{"FirstEnrolment", false, false},
                                         Replacement{"ReEnrolmentInstalledByAnother", true, true},
                                         Replacement{"FirstEnrolmentInstalledByAnother", false,
                                                     true}),
                         [](const auto& test) { return std::string(test.param.name); });

std::vector<Deployment> OneSpeakerInTa() {
  std::vector<Deployment> deployments;
  std::ranges::copy_if(
      kDeployments, std::back_inserter(deployments),
      [](const Deployment& deployment) { return deployment.inTa && !deployment.HasUsers(); });
  return deployments;
}

using FailedReloadTest = SimulatedDeviceTest<Deployment>;

// The application fails one load of the models that the other engine has just committed: this
// engine accepts nobody that time, and loads them again at its next attempt.
TEST_P(FailedReloadTest, AnEngineLoadsTheModelsAgainAfterAFailedLoad) {
  OwnersEngines engines(GetParam());
  ASSERT_NO_FATAL_FAILURE(engines.Start());
  auto& [first, second, owner] = engines;
  ASSERT_EQ(first.ReEnrollVoice(kNewcomer).firstArg, 0);

  tee_.FailNth(Sim::TeeCall::kLoad, 1);
  EXPECT_EQ(second.Recognize(kNewcomer), std::nullopt);
  EXPECT_EQ(second.Recognize(kNewcomer), owner);
  EXPECT_EQ(second.Recognize(kOwner), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(, FailedReloadTest, testing::ValuesIn(OneSpeakerInTa()),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace Tonmerk::Testing
