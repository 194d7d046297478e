// The trusted application may answer a save and keep nothing, as one whose store is failing. A
// commit that answers 0 has read back what it saved; one that cannot answers otherwise, and then
// whoever was enrolled before is still accepted, and the new voice is not.
#include <algorithm>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "device/tee/tee_control.h"
#include "support/deployment.h"

namespace Tonmerk::Testing {
namespace {

using Sim::TeeCall;

constexpr int kBefore = 2;
constexpr int kNewcomer = 4;
constexpr int kNextTakes = 10;

struct LostSave {
  // Whose voice the commit saves.
  enum Commit { kNewUser, kSameUser };

  const char* what;
  Deployment deployment;
  int save;  // Of the new voice's commit, 1 the first.
  Commit commit = kNewUser;
  // While the voice before was committed, which may leave what it staged.
  bool removalsFailed = false;
};

void PrintTo(const LostSave& lost, std::ostream* out) { *out << lost.what; }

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

  // Of a new user, or of the user enrolled before, whose id the one that names users gives again.
  // Where a re-enrolment was kept in part, the same takes again make a model that is there already.
  Reply CommitNewVoice() {
    if (GetParam().commit == LostSave::kNewUser) return host_.EnrollVoice(kNewcomer, "bob");
    if (GetParam().deployment.naming == Deployment::kHostNames) {
      return host_.EnrollVoice(kNewcomer, *before_);
    }
    return host_.ReEnrollVoice(kNewcomer, *before_);
  }

  const TempDir secureStorage_;
  Sim::TeeControl tee_{secureStorage_.Path()};
  DeployedHost host_{GetParam().deployment};
  std::optional<std::string> before_;
};

TEST_P(TaSavesTest, ACommitWhoseSaveWasNotKeptFailsAndKeepsTheVoiceBefore) {
  ASSERT_EQ(host_.Start(), 0);
  if (GetParam().removalsFailed) tee_.Fail(TeeCall::kRemove);
  const Reply enrolled = host_.EnrollVoice(kBefore, "ann");
  tee_.Heal();
  ASSERT_EQ(enrolled.firstArg, 0);
  before_ = enrolled.text;
  ASSERT_EQ(host_.Recognize(kBefore), before_);

  tee_.ForgetNth(TeeCall::kSave, GetParam().save);
  const int saves = tee_.Count(TeeCall::kSave);
  EXPECT_NE(CommitNewVoice().firstArg, 0);
  EXPECT_GE(tee_.Count(TeeCall::kSave) - saves, GetParam().save);
  ExpectOnlyTheVoiceBefore();

  // Nothing stands in the way of the next commit.
  const Reply next = CommitNewVoice();
  ASSERT_EQ(next.firstArg, 0);
  EXPECT_EQ(host_.Recognize(kNewcomer), next.text);
}

const LostSave kLostSaves[] = {
    {"GmmEnrolled", InTa("GmmInTa"), 1},
    {"XvectorEnrolled", InTa("XvectorInTa"), 1},
    {"FusedGmmStaged", InTa("FusedInTa"), 1},
    {"FusedXvectorStaged", InTa("FusedInTa"), 2},
    // Where the pair staged before could not be removed, it is still there to be read back.
    {"FusedXvectorStagedOverAStalePair", InTa("FusedInTa"), 2, LostSave::kNewUser, true},
    {"FusedGmmStagedOverAStalePair", InTa("FusedInTa"), 1, LostSave::kNewUser, true},
    {"FusedGmmInPlace", InTa("FusedInTa"), 3},
    // By then the new GMM is in place beside the previous x-vector.
    {"FusedXvectorInPlace", InTa("FusedInTa"), 4},
    {"RvectorFirstModel", InTa("RvectorInTa"), 1},
    {"RvectorSecondModel", InTa("RvectorInTa"), 2},
    {"MultiSpeaker", InTa("MultiSpeakerInTa"), 1},
    // A score cannot tell a user's new model from the previous one, a score before the save can.
    {"RvectorReEnrolledFirstModel", InTa("RvectorInTa"), 1, LostSave::kSameUser},
    {"RvectorReEnrolledSecondModel", InTa("RvectorInTa"), 2, LostSave::kSameUser},
    {"MultiSpeakerReEnrolled", InTa("MultiSpeakerInTa"), 1, LostSave::kSameUser},
};

INSTANTIATE_TEST_SUITE_P(, TaSavesTest, testing::ValuesIn(kLostSaves),
                         [](const auto& lost) { return std::string(lost.param.what); });

// A fused commit whose x-vector in place cannot be saved leaves the new GMM beside the previous
// x-vector. Where the previous GMM cannot be put back and that pair cannot be removed either, the
// commit fails all the same, and nobody is accepted until the next enrolment: not the voice before,
// and never the new one.
TEST(FusedTaCommitTest, APairThatCanNeitherGoInNorBeTakenBackAcceptsNobody) {
  const TempDir secureStorage;
  Sim::TeeControl tee{secureStorage.Path()};
  DeployedHost host{InTa("FusedInTa")};
  ASSERT_EQ(host.Start(), 0);
  ASSERT_EQ(host.EnrollVoice(kBefore).firstArg, 0);
  tee.FailFrom(TeeCall::kSave, 4);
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

// Every take of an enrolment of `voice`, ready for a commit: of the r-vector user `reEnrolled`
// where one is named.
void EnrollTakes(DeployedHost& host, const Deployment& deployment, int voice,
                 const std::string& reEnrolled = "") {
  host.BeginEnrollment(reEnrolled);
  for (int take = 0; take < static_cast<int>(host.Info().enrollNum); ++take) {
    host.Engine().Enroll(Say(deployment, voice, take));
    host.Await(Zun::IZunEngine::ENGINE_MSG_ENROLL_RESULT);
  }
}

// One command of a fused commit that goes wrong: the application answers that it failed, or
// answers it and does nothing.
struct CommitFault {
  TeeCall call;
  int nth;  // Of the commit's calls of that kind, 1 the first.
  bool forgets;
};

void PrintTo(const CommitFault& fault, std::ostream* out) {
  *out << (fault.forgets ? "Forget" : "Fail") << (fault.call == TeeCall::kSave ? "Save" : "Load")
       << fault.nth;
}

// Every save and read of a fused commit in the application: the staged pair, its read-backs, the
// pair in place and theirs.
std::vector<CommitFault> FusedCommitFaults() {
  constexpr int kSaves = 4;
  constexpr int kLoads = 9;  // The eighth reads back the x-vector in place.
  std::vector<CommitFault> faults;
  for (const bool forgets : {false, true}) {
    for (int nth = 1; nth <= kSaves; ++nth) faults.push_back({TeeCall::kSave, nth, forgets});
    for (int nth = 1; nth <= kLoads; ++nth) faults.push_back({TeeCall::kLoad, nth, forgets});
  }
  return faults;
}

class FusedCommitFaultTest : public testing::TestWithParam<CommitFault> {
 protected:
  const TempDir secureStorage_;
  Sim::TeeControl tee_{secureStorage_.Path()};
  DeployedHost host_{InTa("FusedInTa")};
};

// Whatever single command goes wrong, a commit that answers 0 has put the new voice in place, and
// one that fails has kept the owner before it: never both voices, never neither.
TEST_P(FusedCommitFaultTest, KeepsTheOwnerUnlessItAnswersDone) {
  ASSERT_EQ(host_.Start(), 0);
  ASSERT_EQ(host_.EnrollVoice(kBefore).firstArg, 0);
  EnrollTakes(host_, InTa("FusedInTa"), kNewcomer);
  const CommitFault& fault = GetParam();
  const int calls = tee_.Count(fault.call);
  if (fault.forgets) {
    tee_.ForgetNth(fault.call, fault.nth);
  } else {
    tee_.FailNth(fault.call, fault.nth);
  }
  const bool done = host_.Commit().firstArg == 0;
  EXPECT_GE(tee_.Count(fault.call) - calls, fault.nth);
  tee_.Heal();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the engine that committed" : "after a restart");
    EXPECT_EQ(host_.Recognize(kNewcomer).has_value(), done);
    EXPECT_EQ(host_.Recognize(kBefore).has_value(), !done);
    ASSERT_EQ(host_.Start(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(, FusedCommitFaultTest, testing::ValuesIn(FusedCommitFaults()),
                         [](const auto& fault) { return testing::PrintToString(fault.param); });

// A save in place of the owner's voice that fails or cannot be read back. What the application then
// holds decides: the owner where their model reads back, and nobody where that cannot be told or
// a failed save put the new voice in place, which may not last.
struct UnsureSave {
  enum Outcome { kNewVoice, kOwner, kNobody };

  const char* what;
  Deployment deployment;
  void (*fault)(Sim::TeeControl& tee);
  Outcome outcome;
};

void PrintTo(const UnsureSave& unsure, std::ostream* out) { *out << unsure.what; }

// A host of the case's deployment, with a store of the application's own.
template <typename Case>
class HostTest : public testing::TestWithParam<Case> {
 protected:
  const TempDir secureStorage_;
  Sim::TeeControl tee_{secureStorage_.Path()};
  DeployedHost host_{this->GetParam().deployment};
};

class UnsureSaveTest : public HostTest<UnsureSave> {
 protected:
  // Of the one speaker, or of the user enrolled before; the scorer of one speaker ignores the id.
  Reply CommitOverTheOwner(const std::string& owner) {
    if (GetParam().deployment.naming == Deployment::kEngineNames) {
      return host_.ReEnrollVoice(kNewcomer, owner);
    }
    return host_.EnrollVoice(kNewcomer, owner);
  }
};

TEST_P(UnsureSaveTest, AcceptsOnlyWhomTheApplicationIsSeenToHold) {
  ASSERT_EQ(host_.Start(), 0);
  const Reply owner = host_.EnrollVoice(kBefore, "ann");
  ASSERT_EQ(owner.firstArg, 0);
  GetParam().fault(tee_);
  const Reply commit = CommitOverTheOwner(owner.text);
  tee_.Heal();
  EXPECT_EQ(commit.firstArg == 0, GetParam().outcome == UnsureSave::kNewVoice);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the engine that committed" : "after a restart");
    EXPECT_EQ(host_.Recognize(kNewcomer).has_value(), GetParam().outcome == UnsureSave::kNewVoice);
    EXPECT_EQ(host_.Recognize(kBefore).has_value(), GetParam().outcome == UnsureSave::kOwner);
    ASSERT_EQ(host_.Start(), 0);
  }
}

template <int kNth>
void KeepButFailSave(Sim::TeeControl& tee) {
  tee.KeepButFailNth(TeeCall::kSave, kNth);
}
void KeepButFailFirstSave(Sim::TeeControl& tee) { KeepButFailSave<1>(tee); }
void KeepButFailEverySave(Sim::TeeControl& tee) { tee.KeepButFailFrom(TeeCall::kSave, 1); }
// The model handed back, or its score, is read once more; neither time succeeds.
void FailSaveAndReads(Sim::TeeControl& tee) {
  tee.FailNth(TeeCall::kSave, 1);
  tee.Fail(TeeCall::kLoad);
}
void FailReadsAfterTheSave(Sim::TeeControl& tee) { tee.FailFrom(TeeCall::kScore, 2); }
// The application answers the first read-back as if it held nothing: the model that it hands back,
// or, for the scorers with users, the score after the one read before the save.
void ForgetFirstLoad(Sim::TeeControl& tee) { tee.ForgetNth(TeeCall::kLoad, 1); }
void ForgetFirstScoreAfterTheSave(Sim::TeeControl& tee) { tee.ForgetNth(TeeCall::kScore, 2); }
void KeepButFailSaveAndForgetFirstLoad(Sim::TeeControl& tee) {
  tee.KeepButFailNth(TeeCall::kSave, 1);
  tee.ForgetNth(TeeCall::kLoad, 1);
}

const UnsureSave kUnsureSaves[] = {
    {"GmmFailedButKept", InTa("GmmInTa"), KeepButFailFirstSave, UnsureSave::kNewVoice},
    {"XvectorFailedButKept", InTa("XvectorInTa"), KeepButFailFirstSave, UnsureSave::kNewVoice},
    {"GmmAlwaysFailedButKept", InTa("GmmInTa"), KeepButFailEverySave, UnsureSave::kNobody},
    {"XvectorAlwaysFailedButKept", InTa("XvectorInTa"), KeepButFailEverySave, UnsureSave::kNobody},
    // The staged GMM and x-vector, then the GMM and x-vector in place: the save is sent once more
    // and answered then, whichever it is.
    {"FusedStagedFailedButKept", InTa("FusedInTa"), KeepButFailFirstSave, UnsureSave::kNewVoice},
    {"FusedStagedXvectorFailedButKept", InTa("FusedInTa"), KeepButFailSave<2>,
     UnsureSave::kNewVoice},
    {"FusedGmmInPlaceFailedButKept", InTa("FusedInTa"), KeepButFailSave<3>, UnsureSave::kNewVoice},
    {"FusedInPlaceFailedButKept", InTa("FusedInTa"), KeepButFailSave<4>, UnsureSave::kNewVoice},
    // The staged GMM is never confirmed, and nothing in place is touched.
    {"FusedAlwaysFailedButKept", InTa("FusedInTa"), KeepButFailEverySave, UnsureSave::kOwner},
    {"GmmFailedUnread", InTa("GmmInTa"), FailSaveAndReads, UnsureSave::kNobody},
    {"XvectorFailedUnread", InTa("XvectorInTa"), FailSaveAndReads, UnsureSave::kNobody},
    // Only a score tells the new model there, and the read-back is not skipped for the answer. The
    // save is sent once more, and answered then.
    {"RvectorFailedButKept", InTa("RvectorInTa"), KeepButFailFirstSave, UnsureSave::kNewVoice},
    {"RvectorSecondFailedButKept", InTa("RvectorInTa"), KeepButFailSave<2>, UnsureSave::kNewVoice},
    {"MultiSpeakerFailedButKept", InTa("MultiSpeakerInTa"), KeepButFailFirstSave,
     UnsureSave::kNewVoice},
    {"RvectorAlwaysFailedButKept", InTa("RvectorInTa"), KeepButFailEverySave, UnsureSave::kNobody},
    {"MultiSpeakerAlwaysFailedButKept", InTa("MultiSpeakerInTa"), KeepButFailEverySave,
     UnsureSave::kNobody},
    {"RvectorUnread", InTa("RvectorInTa"), FailReadsAfterTheSave, UnsureSave::kNobody},
    {"MultiSpeakerUnread", InTa("MultiSpeakerInTa"), FailReadsAfterTheSave, UnsureSave::kNobody},
    // A read-back that finds nothing is made once more, and finds the save.
    {"GmmReadBackForgotten", InTa("GmmInTa"), ForgetFirstLoad, UnsureSave::kNewVoice},
    {"XvectorReadBackForgotten", InTa("XvectorInTa"), ForgetFirstLoad, UnsureSave::kNewVoice},
    {"FusedReadBackForgotten", InTa("FusedInTa"), ForgetFirstLoad, UnsureSave::kNewVoice},
    {"RvectorReadBackForgotten", InTa("RvectorInTa"), ForgetFirstScoreAfterTheSave,
     UnsureSave::kNewVoice},
    {"MultiSpeakerReadBackForgotten", InTa("MultiSpeakerInTa"), ForgetFirstScoreAfterTheSave,
     UnsureSave::kNewVoice},
    {"XvectorFailedButKeptReadBackForgotten", InTa("XvectorInTa"),
     KeepButFailSaveAndForgetFirstLoad, UnsureSave::kNewVoice},
};

INSTANTIATE_TEST_SUITE_P(, UnsureSaveTest, testing::ValuesIn(kUnsureSaves),
                         [](const auto& unsure) { return std::string(unsure.param.what); });

// The models that the application holds of a user or speaker, as TeeControl::Models lists them.
std::vector<std::string> HeldOf(const Sim::TeeControl& tee, const std::string& prefix) {
  std::vector<std::string> held = tee.Models();
  std::erase_if(held, [&](const std::string& key) { return !key.starts_with(prefix); });
  return held;
}

class TaRemovalTest : public testing::TestWithParam<Deployment> {
 protected:
  // In the application, the models of the user enrolled with voice kBefore.
  std::string Prefix(const std::string& id) const {
    return GetParam().naming == Deployment::kHostNames ? "speaker:" + id : "rvector:1:";
  }

  const TempDir secureStorage_;
  Sim::TeeControl tee_{secureStorage_.Path()};
  DeployedHost host_{GetParam()};
};

// A deletion that the application answers and does not carry out has deleted nobody: the host is
// told so, and can delete the user again.
TEST_P(TaRemovalTest, ADeletionIsDoneOnlyOnceTheApplicationHoldsNothingOfTheUser) {
  ASSERT_EQ(host_.Start(), 0);
  const Reply enrolled = host_.EnrollVoice(kBefore, "ann");
  ASSERT_EQ(enrolled.firstArg, 0);
  const std::string id = enrolled.text;
  ASSERT_THAT(HeldOf(tee_, Prefix(id)), testing::Not(testing::IsEmpty()));

  tee_.ForgetNth(TeeCall::kRemove, 1);
  const Reply forgotten = host_.Delete({id});
  EXPECT_EQ(forgotten.firstArg, ERROR_CODE_DELETE_FAILED);
  EXPECT_EQ(forgotten.text, "");

  const Reply deleted = host_.Delete({id});
  EXPECT_EQ(deleted.firstArg, 0);
  EXPECT_THAT(deleted.text, testing::HasSubstr(id));
  EXPECT_THAT(HeldOf(tee_, Prefix(id)), testing::IsEmpty());
  ASSERT_EQ(host_.Start(), 0);
  EXPECT_EQ(host_.Recognize(kBefore), std::nullopt);
}

// The read-back of a deletion does not depend on an enrolment that is under way.
TEST_P(TaRemovalTest, ADeletionDuringAnEnrolmentIsDone) {
  ASSERT_EQ(host_.Start(), 0);
  const Reply enrolled = host_.EnrollVoice(kBefore, "ann");
  ASSERT_EQ(enrolled.firstArg, 0);
  const std::string id = enrolled.text;
  host_.BeginEnrollment();
  host_.Engine().Enroll(Say(GetParam(), kNewcomer, 0));
  host_.Await(Zun::IZunEngine::ENGINE_MSG_ENROLL_RESULT);

  const Reply deleted = host_.Delete({id});
  EXPECT_EQ(deleted.firstArg, 0);
  EXPECT_THAT(deleted.text, testing::HasSubstr(id));
  EXPECT_THAT(HeldOf(tee_, Prefix(id)), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(, TaRemovalTest,
                         testing::Values(InTa("RvectorInTa"), InTa("MultiSpeakerInTa")),
                         [](const auto& deployment) { return std::string(deployment.param.name); });

struct RefusedNewcomer {
  const char* what;
  Deployment deployment;
  // Before each commit of the newcomer; it also fails the removal of what they may have left.
  void (*refuse)(Sim::TeeControl& tee);
};

void PrintTo(const RefusedNewcomer& refused, std::ostream* out) { *out << refused.what; }

class RefusedNewcomerTest : public testing::TestWithParam<RefusedNewcomer> {
 protected:
  Reply CommitNewcomer() { return host_.EnrollVoice(kNewcomer, "bob"); }

  const TempDir secureStorage_;
  Sim::TeeControl tee_{secureStorage_.Path()};
  DeployedHost host_{GetParam().deployment};
};

// A refused commit of a new user takes no room, even where the application cannot remove what it
// may hold of them: once it can again, the next newcomer is enrolled.
TEST_P(RefusedNewcomerTest, TakesNoRoom) {
  ASSERT_EQ(host_.Start(), 0);
  constexpr int kMoreThanFit = 11;
  for (int commit = 0; commit < kMoreThanFit; ++commit) {
    SCOPED_TRACE(commit);
    GetParam().refuse(tee_);
    ASSERT_EQ(CommitNewcomer().firstArg, ERROR_CODE_FAILED);
  }
  tee_.Heal();
  const Reply next = CommitNewcomer();
  ASSERT_EQ(next.firstArg, 0);
  EXPECT_EQ(host_.Recognize(kNewcomer), next.text);
}

// A new user whose commit is refused is listed nowhere, even where the application cannot remove
// what it may hold of them: no verification scores them, and none takes them for the user.
TEST_P(RefusedNewcomerTest, IsNeitherScoredNorRecognised) {
  ASSERT_EQ(host_.Start(), 0);
  const Reply before = host_.EnrollVoice(kBefore, "ann");
  ASSERT_EQ(before.firstArg, 0);
  GetParam().refuse(tee_);
  ASSERT_NE(CommitNewcomer().firstArg, 0);
  tee_.Heal();
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted);
    if (restarted) {
      ASSERT_EQ(host_.Start(), 0);
    }
    const std::vector<Buffer> said =
        Say(GetParam().deployment, kNewcomer, DeployedHost::kFreshTake);
    const auto verdict = host_.VerifyPair(said.front(), said.size() > 1 ? said.back() : nullptr);
    EXPECT_FALSE(verdict.details.isMember("bob")) << verdict.details.toStyledString();
    EXPECT_EQ(host_.Recognize(kNewcomer), std::nullopt);
    EXPECT_EQ(host_.Recognize(kBefore), before.text);
  }
}

const RefusedNewcomer kRefusedNewcomers[] = {
    // Before the save: what the index held before cannot be removed.
    {"RvectorIndexNotCleared", InTa("RvectorInTa"),
     [](Sim::TeeControl& tee) { tee.Fail(TeeCall::kRemove); }},
    // After it: the save was not kept, and what it may have left cannot be removed.
    {"RvectorSaveNotKept", InTa("RvectorInTa"),
     [](Sim::TeeControl& tee) {
       tee.ForgetNth(TeeCall::kSave, 1);
       tee.FailNth(TeeCall::kRemove, 2);
     }},
    // The read-back is tried twice.
    {"MultiSpeakerReadBackFailed", InTa("MultiSpeakerInTa"),
     [](Sim::TeeControl& tee) {
       tee.FailFrom(TeeCall::kScore, 2);
       tee.Fail(TeeCall::kRemove);
     }},
    {"RvectorSaveAlwaysFailedButKept", InTa("RvectorInTa"),
     [](Sim::TeeControl& tee) { tee.KeepButFailFrom(TeeCall::kSave, 1); }},
    {"MultiSpeakerSaveAlwaysFailedButKept", InTa("MultiSpeakerInTa"),
     [](Sim::TeeControl& tee) { tee.KeepButFailFrom(TeeCall::kSave, 1); }},
    {"MultiSpeakerSaveNotKept", InTa("MultiSpeakerInTa"),
     [](Sim::TeeControl& tee) {
       tee.ForgetNth(TeeCall::kSave, 1);
       tee.Fail(TeeCall::kRemove);
     }},
};

INSTANTIATE_TEST_SUITE_P(, RefusedNewcomerTest, testing::ValuesIn(kRefusedNewcomers),
                         [](const auto& refused) { return std::string(refused.param.what); });

// The scorers with users score the new voice against the user's model before they save, as only
// a score tells the two apart afterwards. Where that read fails, nothing is stored, and the
// enrolment stays, with the engine enrolling, for the same commit to be sent again.
struct ReadBeforeASave {
  const char* what;
  Deployment deployment;
  bool reEnrols;  // The user enrolled before, with another voice; else a newcomer.
};

void PrintTo(const ReadBeforeASave& read, std::ostream* out) { *out << read.what; }

class ReadBeforeASaveTest : public testing::TestWithParam<ReadBeforeASave> {};

TEST_P(ReadBeforeASaveTest, ThatFailsKeepsTheEnrolment) {
  const Deployment& deployment = GetParam().deployment;
  const bool hostNames = deployment.naming == Deployment::kHostNames;
  const TempDir secureStorage;
  Sim::TeeControl tee{secureStorage.Path()};
  DeployedHost host{deployment};
  ASSERT_EQ(host.Start(), 0);
  const Reply before = host.EnrollVoice(kBefore, "ann");
  ASSERT_EQ(before.firstArg, 0);
  const std::string reEnrolled = GetParam().reEnrols ? before.text : "";
  EnrollTakes(host, deployment, kNewcomer, hostNames ? "" : reEnrolled);
  const auto commit = [&] {
    if (!hostNames) host.Configure();
    return host.Commit(hostNames ? (GetParam().reEnrols ? "ann" : "bob") : "");
  };
  const int saves = tee.Count(TeeCall::kSave);
  tee.FailNth(TeeCall::kScore, 1);
  EXPECT_EQ(commit().firstArg, ERROR_CODE_FAILED);
  EXPECT_EQ(tee.Count(TeeCall::kSave), saves);
  tee.Heal();
  const Reply again = commit();
  ASSERT_EQ(again.firstArg, 0);
  const std::string newcomer = hostNames ? (GetParam().reEnrols ? "ann" : "bob") : again.text;
  if (GetParam().reEnrols) {
    EXPECT_EQ(newcomer, before.text);
  }
  EXPECT_EQ(host.Recognize(kNewcomer), newcomer);
  EXPECT_EQ(host.Recognize(kBefore),
            GetParam().reEnrols ? std::nullopt : std::optional<std::string>(before.text));
}

const ReadBeforeASave kReadsBeforeASave[] = {
    {"RvectorNewcomer", InTa("RvectorInTa"), false},
    {"RvectorReEnrolment", InTa("RvectorInTa"), true},
    {"MultiSpeakerNewcomer", InTa("MultiSpeakerInTa"), false},
    {"MultiSpeakerReplacement", InTa("MultiSpeakerInTa"), true},
};

INSTANTIATE_TEST_SUITE_P(, ReadBeforeASaveTest, testing::ValuesIn(kReadsBeforeASave),
                         [](const auto& read) { return std::string(read.param.what); });

// A re-enrolment after a restart, whose engine knows the previous model only by the application's
// scores: the same takes again make the very model that is there already.
struct ReEnrolment {
  const char* what;
  Deployment deployment;
  int voice;      // Of the re-enrolment; kBefore enrolled the user.
  int firstTake;  // 0 for the very takes of the enrolment.
  // Of the application's scores to those that the engine works out for a model of its own: the
  // engine's figure decides nothing unless the previous model scores like the new one.
  double scoreFactor = 1;
  bool byCosine = false;  // Scored by cosine, where the scorer's configuration has PLDA.
};

void PrintTo(const ReEnrolment& again, std::ostream* out) { *out << again.what; }

// The embedding models' configuration of the x-vector scorer by cosine: its way of scoring, and
// thresholds that fit it.
ConfigOverrides ScoredByCosine() {
  const ModelDir cosine(kXvectorCosineScorer);
  const Json::Value models = ParseJson(ReadFile(cosine.ConfigPath()))["ModelConfig"]["Xvector"];
  return {{"ModelConfig.Xvector", Json::writeString(Json::StreamWriterBuilder(), models)}};
}

class ReEnrolmentTest : public testing::TestWithParam<ReEnrolment> {
 protected:
  const TempDir secureStorage_;
  Sim::TeeControl tee_{secureStorage_.Path()};
  DeployedHost host_{GetParam().deployment,
                     GetParam().byCosine ? ScoredByCosine() : ConfigOverrides{}};
};

// A host that sends the same recordings again after a crash, or new ones of the same voice, is
// answered done, and the voice is still that user's.
TEST_P(ReEnrolmentTest, AfterARestartIsDone) {
  tee_.ScaleScores(GetParam().scoreFactor);
  ASSERT_EQ(host_.Start(), 0);
  const Reply enrolled = host_.EnrollVoice(kBefore, "ann");
  ASSERT_EQ(enrolled.firstArg, 0);
  ASSERT_EQ(host_.Start(), 0);
  const Reply again =
      GetParam().deployment.naming == Deployment::kHostNames
          ? host_.EnrollVoice(GetParam().voice, enrolled.text, GetParam().firstTake)
          : host_.ReEnrollVoice(GetParam().voice, enrolled.text, GetParam().firstTake);
  ASSERT_EQ(again.firstArg, 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the engine that committed" : "after a restart");
    EXPECT_EQ(host_.Recognize(GetParam().voice), enrolled.text);
    if (GetParam().voice != kBefore) {
      EXPECT_EQ(host_.Recognize(kBefore), std::nullopt);
    }
    ASSERT_EQ(host_.Start(), 0);
  }
}

const ReEnrolment kReEnrolments[] = {
    {"RvectorSameTakes", InTa("RvectorInTa"), kBefore, 0},
    {"RvectorOtherTakes", InTa("RvectorInTa"), kBefore, kNextTakes},
    {"RvectorAnotherVoice", InTa("RvectorInTa"), kNewcomer, 0},
    {"RvectorLocalSameTakes", InTa("RvectorLocal"), kBefore, 0},
    {"MultiSpeakerSameTakes", InTa("MultiSpeakerInTa"), kBefore, 0},
    {"MultiSpeakerOtherTakes", InTa("MultiSpeakerInTa"), kBefore, kNextTakes},
    {"MultiSpeakerAnotherVoice", InTa("MultiSpeakerInTa"), kNewcomer, 0},
    {"MultiSpeakerLocalOtherTakes", InTa("MultiSpeakerLocal"), kBefore, kNextTakes},
    {"RvectorOtherTakesScoredOtherwise", InTa("RvectorInTa"), kBefore, kNextTakes, 1.01},
    {"RvectorAnotherVoiceScoredOtherwise", InTa("RvectorInTa"), kNewcomer, 0, 1.01},
    {"MultiSpeakerOtherTakesScoredOtherwise", InTa("MultiSpeakerInTa"), kBefore, kNextTakes, 1.01},
    {"MultiSpeakerAnotherVoiceScoredOtherwise", InTa("MultiSpeakerInTa"), kNewcomer, 0, 1.01},
    {"RvectorByCosineSameTakes", InTa("RvectorInTa"), kBefore, 0, 1, true},
    {"MultiSpeakerByCosineSameTakes", InTa("MultiSpeakerInTa"), kBefore, 0, 1, true},
};

INSTANTIATE_TEST_SUITE_P(, ReEnrolmentTest, testing::ValuesIn(kReEnrolments),
                         [](const auto& again) { return std::string(again.param.what); });

struct ForgottenRemoval {
  const char* what;
  Deployment deployment;
  int removal;  // Of the new speaker's commit, 1 the first.
};

void PrintTo(const ForgottenRemoval& forgotten, std::ostream* out) { *out << forgotten.what; }

class ForgottenRemovalTest : public testing::TestWithParam<ForgottenRemoval> {
 protected:
  const TempDir secureStorage_;
  Sim::TeeControl tee_{secureStorage_.Path()};
  DeployedHost host_{GetParam().deployment, kQuickLearning};
};

// What the previous speaker's voice taught the engine goes with a first enrolment. Where the
// application answers that removal and keeps the models, the engine does not take its word: it
// removes them again, at the latest when it next starts.
TEST_P(ForgottenRemovalTest, LeavesNoLearnedModelOfThePreviousSpeaker) {
  ASSERT_EQ(host_.Start(), 0);
  ASSERT_EQ(host_.EnrollVoice(kBefore).firstArg, 0);
  for (const int take : {DeployedHost::kFreshTake, DeployedHost::kFreshTake + 1}) {
    ASSERT_TRUE(host_.Recognize(kBefore, take));
    ASSERT_EQ(host_.Learn(R"({"set_is_high_pcm_confidence": true})"), 0);
  }
  const auto learned = [this] {
    std::vector<std::string> held = tee_.Models();
    std::erase_if(held, [](const std::string& key) {
      return key.find("autolearn") == std::string::npos && key.find("/tpl/") == std::string::npos;
    });
    return held;
  };
  ASSERT_THAT(learned(), testing::Not(testing::IsEmpty()));

  tee_.ForgetNth(TeeCall::kRemove, GetParam().removal);
  ASSERT_EQ(host_.EnrollVoice(kNewcomer).firstArg, 0);
  ASSERT_EQ(host_.Start(), 0);
  EXPECT_THAT(learned(), testing::IsEmpty());
  EXPECT_EQ(host_.Recognize(kBefore), std::nullopt);
  EXPECT_TRUE(host_.Recognize(kNewcomer));
}

const ForgottenRemoval kForgottenRemovals[] = {
    {"GmmLearned", InTa("GmmInTa"), 1},
    {"XvectorLearned", InTa("XvectorInTa"), 1},
    {"FusedGmmLearned", InTa("FusedInTa"), 3},
    {"FusedXvectorLearned", InTa("FusedInTa"), 4},
};

INSTANTIATE_TEST_SUITE_P(, ForgottenRemovalTest, testing::ValuesIn(kForgottenRemovals),
                         [](const auto& forgotten) { return std::string(forgotten.param.what); });

}  // namespace
}  // namespace Tonmerk::Testing
