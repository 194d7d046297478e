// A re-enrolment that one engine commits after another engine of the process, on the same data
// directory, has put someone else in the place of the speaker it re-enrols.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/deployment.h"
#include "support/simulated_device.h"

namespace Tonmerk::Testing {
namespace {

using enum Zun::IZunEngine::MsgType;

constexpr int kOwner = 2;
constexpr int kNewOwner = 3;
constexpr char kLearn[] = R"({"set_is_high_pcm_confidence": true})";

using ReEnrolmentRaceTest = SimulatedDeviceTest<Deployment>;

// The first engine has the owner's takes for a re-enrolment when the second enrols a newcomer in
// the owner's place (deleting the owner first, where there are users) and learns from the
// newcomer's wake-ups. The re-enrolment commits the owner's takes: whatever it answers, no id
// accepts both voices, and none accepts a voice that its enrolled model does not hold.
TEST_P(ReEnrolmentRaceTest, ACommitAfterAnotherEnginesEnrolmentKeepsNothingOfTheNewcomer) {
  const Deployment& deployment = GetParam();
  DeployedHost first(deployment, kQuickLearning), second(deployment, kQuickLearning);
  second.Info().dataDir = first.Info().dataDir;
  ASSERT_EQ(first.Start(), 0);
  ASSERT_EQ(second.Start(), 0);
  const Reply owner = first.EnrollVoice(kOwner, "ann");
  ASSERT_EQ(owner.firstArg, 0);
  ASSERT_EQ(first.Recognize(kOwner), owner.text);

  first.BeginEnrollment(owner.text);
  first.SetParameter(R"({"set_reenroll": true})");
  for (int take = 10; take < 10 + static_cast<int>(first.Info().enrollNum); ++take) {
    first.Engine().Enroll(Say(deployment, kOwner, take));
    ASSERT_EQ(first.Await(ENGINE_MSG_ENROLL_RESULT).firstArg, 0);
  }

  if (deployment.HasUsers()) {
    ASSERT_EQ(second.Delete({owner.text}).firstArg, 0);
  }
  const Reply newcomer = second.EnrollVoice(kNewOwner, "ann");
  ASSERT_EQ(newcomer.firstArg, 0);
  for (int take = 60; take < 63 && deployment.Learns(); ++take) {
    ASSERT_EQ(second.Recognize(kNewOwner, take), newcomer.text);
    second.Engine().AutoLearn(kLearn);
    second.Await(ENGINE_MSG_AUTO_LEARN_RESULT);
  }

  if (deployment.naming == Deployment::kEngineNames) first.Configure();
  const Reply committed = first.Commit(owner.text);
  SCOPED_TRACE("the commit answered " + std::to_string(committed.firstArg));
  // Where the commit stored the owner, the owner holds the id; otherwise the newcomer keeps theirs.
  const std::optional<std::string> ownerId =
      committed.firstArg == 0 ? std::optional(owner.text) : std::nullopt;
  const std::string& newcomerId = newcomer.text;
  const auto expectOneHolder = [&](DeployedHost& host, const char* who) {
    SCOPED_TRACE(who);
    for (int take = 70; take < 73; ++take) {
      EXPECT_EQ(host.Recognize(kOwner, take), ownerId);
      const std::optional<std::string> heard = host.Recognize(kNewOwner, take);
      if (ownerId && *ownerId == newcomerId) {
        EXPECT_EQ(heard, std::nullopt);
      } else {
        EXPECT_EQ(heard, newcomerId);
      }
    }
  };
  if (!deployment.HasUsers()) {
    EXPECT_EQ(committed.firstArg, 0);
    expectOneHolder(first, "the committing engine");
  }
  ASSERT_EQ(first.Start(), 0);
  ASSERT_EQ(second.Start(), 0);
  expectOneHolder(first, "the committing engine after Init");
  expectOneHolder(second, "the other engine after Init");
}

INSTANTIATE_TEST_SUITE_P(, ReEnrolmentRaceTest, testing::ValuesIn(kDeployments),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace Tonmerk::Testing
