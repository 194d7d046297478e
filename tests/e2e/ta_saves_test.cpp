// The trusted application may answer a save and keep nothing, as one whose store is failing. A
// commit that answers 0 has read back what it saved; one that cannot answers otherwise, and then
// whoever was enrolled before is still accepted, and the new voice is not.
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "device/tee/tee_control.h"
#include "support/deployment.h"

namespace Tonmerk::Testing {
namespace {

using Sim::TeeCall;

constexpr int kBefore = 2;
constexpr int kNewcomer = 4;

struct LostSave {
  const char* what;
  Deployment deployment;
  int save;  // Of the new voice's commit, 1 the first.
};

const Deployment& InTa(const char* name) {
  for (const Deployment& deployment : kDeployments) {
    if (std::string(deployment.name) == name) return deployment;
  }
  throw std::invalid_argument(name);
}

class TaSavesTest : public testing::TestWithParam<LostSave> {
 protected:
  // Both before and after a restart.
  void ExpectOnlyTheVoiceBefore() {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "the engine that committed" : "after a restart");
      EXPECT_EQ(host_.Recognize(kBefore), before_);
      EXPECT_EQ(host_.Recognize(kNewcomer), std::nullopt);
      ASSERT_EQ(host_.Start(), 0);
    }
  }

  const TempDir secureStorage_;
  Sim::TeeControl tee_{secureStorage_.Path()};
  DeployedHost host_{GetParam().deployment};
  std::optional<std::string> before_;
};

TEST_P(TaSavesTest, ACommitWhoseSaveWasNotKeptFailsAndKeepsTheVoiceBefore) {
  ASSERT_EQ(host_.Start(), 0);
  const Reply enrolled = host_.EnrollVoice(kBefore, "ann");
  ASSERT_EQ(enrolled.firstArg, 0);
  before_ = enrolled.text;
  ASSERT_EQ(host_.Recognize(kBefore), before_);

  tee_.ForgetNth(TeeCall::kSave, GetParam().save);
  const int saves = tee_.Count(TeeCall::kSave);
  EXPECT_NE(host_.EnrollVoice(kNewcomer, "bob").firstArg, 0);
  EXPECT_GE(tee_.Count(TeeCall::kSave) - saves, GetParam().save);
  ExpectOnlyTheVoiceBefore();

  // Nothing stands in the way of the next commit.
  const Reply next = host_.EnrollVoice(kNewcomer, "bob");
  ASSERT_EQ(next.firstArg, 0);
  EXPECT_EQ(host_.Recognize(kNewcomer), next.text);
}

const LostSave kLostSaves[] = {
    {"GmmEnrolled", InTa("GmmInTa"), 1},
    {"XvectorEnrolled", InTa("XvectorInTa"), 1},
    {"FusedGmmStaged", InTa("FusedInTa"), 1},
    {"FusedXvectorStaged", InTa("FusedInTa"), 2},
    {"FusedGmmInPlace", InTa("FusedInTa"), 3},
    // By then the new GMM is in place beside the previous x-vector.
    {"FusedXvectorInPlace", InTa("FusedInTa"), 4},
    {"RvectorFirstModel", InTa("RvectorInTa"), 1},
    {"RvectorSecondModel", InTa("RvectorInTa"), 2},
    {"MultiSpeaker", InTa("MultiSpeakerInTa"), 1},
};

INSTANTIATE_TEST_SUITE_P(, TaSavesTest, testing::ValuesIn(kLostSaves),
                         [](const auto& lost) { return std::string(lost.param.what); });

// A fused commit whose x-vector in place cannot be saved leaves the new GMM beside an x-vector of
// either voice. Where that pair cannot be removed either, the commit fails all the same, and nobody
// is accepted until the next enrolment: not the voice before, and never the new one.
TEST(FusedTaCommitTest, APairThatCanNeitherGoInNorBeTakenBackAcceptsNobody) {
  const TempDir secureStorage;
  Sim::TeeControl tee{secureStorage.Path()};
  DeployedHost host{InTa("FusedInTa")};
  ASSERT_EQ(host.Start(), 0);
  ASSERT_EQ(host.EnrollVoice(kBefore).firstArg, 0);
  tee.FailNth(TeeCall::kSave, 4);
  tee.Fail(TeeCall::kRemove);
  EXPECT_NE(host.EnrollVoice(kNewcomer).firstArg, 0);
  EXPECT_EQ(host.Recognize(kNewcomer), std::nullopt);
  tee.Heal();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the engine that committed" : "after a restart");
    EXPECT_EQ(host.Recognize(kNewcomer), std::nullopt);
    EXPECT_EQ(host.Recognize(kBefore), std::nullopt);
    ASSERT_EQ(host.Start(), 0);
  }
  ASSERT_EQ(host.EnrollVoice(kNewcomer).firstArg, 0);
  EXPECT_TRUE(host.Recognize(kNewcomer));
}

}  // namespace
}  // namespace Tonmerk::Testing
