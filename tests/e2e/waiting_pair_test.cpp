// The fused scorer's commit may store its new pair of models and leave it waiting to be put in
// place. Other engines on the same directory then follow that pair, never the one it replaces.
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "device/npu/npu_control.h"
#include "device/tee/tee_control.h"
#include "support/deployment.h"
#include "support/faulty_file_system.h"
#include "support/files.h"
#include "support/key_store_listener.h"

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

class WaitingPairTest : public testing::TestWithParam<Replacement> {
 protected:
  void TearDown() override {
    npu_.WaitUntilNoLiveObjects();
    EXPECT_EQ(tee_.LiveObjects(), 0);
  }

  const TempDir secureStorage_;
  Sim::TeeControl tee_{secureStorage_.Path()};
  Sim::NpuControl npu_;
  const ScopedKeyStore keyStore_;
};

// The commit's renames fail from the one that would put the pair in place: it answers 0 and the
// pair waits. The other engine, which had loaded the owner's models, accepts nobody while the pair
// cannot be put in place, and from then on only the newcomer, whichever engine installs it.
TEST_P(WaitingPairTest, AnotherEngineFollowsAPairLeftWaiting) {
  DeployedHost first(FusedLocal());
  DeployedHost second(FusedLocal());
  second.Info().dataDir = first.Info().dataDir;
  ASSERT_EQ(first.Start(), 0);
  ASSERT_EQ(second.Start(), 0);
  const std::string owner = first.EnrollVoice(kOwner).text;
  ASSERT_EQ(second.Recognize(kOwner), owner);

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
                                         Replacement{"FirstEnrolment", false, false}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace Tonmerk::Testing
