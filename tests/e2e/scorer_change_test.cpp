// A device may be updated to another scorer, or to keep its models elsewhere, and keep its data
// directory. The first enrolment with the new scorer then replaces the speaker for every scorer and
// wherever the models are: none of them accepts the speaker before, whichever comes next, even when
// the process died during that commit. The trusted application keeps one set of models for the
// device, and a directory that did not put them there accepts nobody with them.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

#include <gtest/gtest.h>

#include "device/tee/tee_control.h"
#include "support/deployment.h"
#include "support/faulty_file_system.h"

namespace Tonmerk::Testing {
namespace {

constexpr int kFirst = 2;
constexpr int kSecond = 4;

const Deployment& Find(const std::string& name) {
  for (const Deployment& deployment : kDeployments) {
    if (deployment.name == name) return deployment;
  }
  throw std::invalid_argument(name);
}

const Deployment& Of(const std::string& scorer, bool inTa) {
  return Find(scorer + (inTa ? "InTa" : "Local"));
}

constexpr const char* kOneSpeakerScorers[] = {"Gmm", "Xvector", "Fused"};

// An engine of the scorer, on the data directory `dir`.
std::unique_ptr<DeployedHost> OpenOn(const std::string& scorer, bool inTa, const std::string& dir,
                                     const ConfigOverrides& config = kQuickLearning) {
  auto host = std::make_unique<DeployedHost>(Of(scorer, inTa), config);
  host->Info().dataDir = dir;
  EXPECT_EQ(host->Start(), 0);
  return host;
}

struct Change {
  const char* before;  // The deployment that enrols the first speaker.
  const char* after;   // The one that enrols the second, in the same data directory.
};

class ScorerChangeTest : public testing::TestWithParam<std::tuple<Change, bool>> {
 protected:
  std::unique_ptr<DeployedHost> Open(const char* scorer) {
    return OpenOn(scorer, std::get<1>(GetParam()), data_.Path());
  }

  const TempDir data_;
  const TempDir secureStorage_;
  Sim::TeeControl tee_{secureStorage_.Path()};
};

TEST_P(ScorerChangeTest, AFirstEnrolmentReplacesTheSpeakerForEveryScorer) {
  const Change change = std::get<0>(GetParam());
  {
    const auto host = Open(change.before);
    ASSERT_EQ(host->EnrollVoice(kFirst).firstArg, 0);
    ASSERT_TRUE(host->Recognize(kFirst));
  }
  {
    const auto host = Open(change.after);
    ASSERT_EQ(host->EnrollVoice(kSecond).firstArg, 0);
    EXPECT_EQ(host->Recognize(kFirst), std::nullopt);
  }
  for (const char* scorer : {"Gmm", "Xvector", "Fused"}) {
    SCOPED_TRACE(scorer);
    EXPECT_EQ(Open(scorer)->Recognize(kFirst), std::nullopt);
  }
}

const Change kChanges[] = {
    {"Fused", "Gmm"},   {"Fused", "Xvector"}, {"Gmm", "Xvector"},
    {"Xvector", "Gmm"}, {"Gmm", "Fused"},     {"Xvector", "Fused"},
};

std::string Name(const testing::TestParamInfo<std::tuple<Change, bool>>& info) {
  const Change& change = std::get<0>(info.param);
  return std::string(change.before) + "Then" + change.after +
         (std::get<1>(info.param) ? "InTa" : "Local");
}

INSTANTIATE_TEST_SUITE_P(, ScorerChangeTest,
                         testing::Combine(testing::ValuesIn(kChanges), testing::Bool()), Name);

// The application may answer a removal and keep the model. Whichever of a first enrolment's
// removals it forgets, the previous speaker's models in the application go once reading their place
// back finds nothing, at the latest when an engine next starts: no scorer accepts that speaker.
class ForgottenRemovalTest : public testing::TestWithParam<Change> {};

TEST_P(ForgottenRemovalTest, LeavesNoScorerAcceptingThePreviousSpeaker) {
  int removals = 1;
  for (int forgotten = 1; forgotten <= removals; ++forgotten) {
    SCOPED_TRACE("removal " + std::to_string(forgotten) + " forgotten");
    const TempDir data;
    const TempDir secureStorage;
    Sim::TeeControl tee(secureStorage.Path());
    ASSERT_EQ(OpenOn(GetParam().before, true, data.Path())->EnrollVoice(kFirst).firstArg, 0);
    const int before = tee.Count(Sim::TeeCall::kRemove);
    tee.ForgetNth(Sim::TeeCall::kRemove, forgotten);
    {
      const auto host = OpenOn(GetParam().after, true, data.Path());
      ASSERT_EQ(host->EnrollVoice(kSecond).firstArg, 0);
      EXPECT_TRUE(host->Recognize(kSecond));
      EXPECT_EQ(host->Recognize(kFirst), std::nullopt);
    }
    removals = std::max(removals, tee.Count(Sim::TeeCall::kRemove) - before);
    for (const char* scorer : kOneSpeakerScorers) {
      SCOPED_TRACE(scorer);
      EXPECT_EQ(OpenOn(scorer, true, data.Path())->Recognize(kFirst), std::nullopt);
    }
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(, ForgottenRemovalTest, testing::ValuesIn(kChanges),
                         [](const auto& param) {
                           return std::string(param.param.before) + "Then" + param.param.after;
                         });

// A data directory and the trusted application's store beside it, saved once and put back before
// each child process that may die in the middle of its work.
class SavedRoot {
 protected:
  SavedRoot() { std::filesystem::create_directory(root_ / "data"); }

  std::string DataDir() const { return root_ / "data"; }
  void Save() const { Copy(root_, saved_); }

  // Makes `to` hold what `from` holds.
  static void Copy(const TempDir& from, const TempDir& to) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(to.Path())) fs::remove_all(entry.path());
    fs::copy(from.Path(), to.Path(), fs::copy_options::recursive);
  }

  // Puts back what Save saved, and does `work` in a child process, which exits with what `work`
  // answers. True when the child was killed.
  bool Killed(const std::function<int()>& work) {
    namespace fs = std::filesystem;
    Copy(saved_, root_);
    tee_.Restart();
    const TempDir childFolders;  // Removes what a killed child leaves.
    const pid_t child = fork();
    if (child == 0) {
      MakeTempDirsIn(childFolders);
      _exit(work());
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    tee_.Restart();
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    EXPECT_TRUE(WIFSIGNALED(status) || fs::is_empty(childFolders.Path()));
    return WIFSIGNALED(status);
  }

  const TempDir root_;
  const TempDir saved_;
  Sim::TeeControl tee_{root_ / "secure"};
};

// The fused scorer's commit that died with its new pair stored and not yet in place leaves that
// pair for its next start to put in place. A first enrolment of the GMM or the x-vector in between
// replaces the speaker, and the fused scorer then accepts neither voice before it.
class StagedPairTest : public testing::TestWithParam<std::tuple<const char*, bool>>,
                       protected SavedRoot {
 protected:
  std::unique_ptr<DeployedHost> Open(const char* scorer) {
    return OpenOn(scorer, std::get<1>(GetParam()), DataDir());
  }

  // Has a fused commit of `voice` die at its `n`th rename or removal. True when the pair it stored
  // is then waiting.
  bool CrashFusedCommitAt(int voice, int n) {
    EXPECT_TRUE(Killed([&] {
      const auto host = Open("Fused");
      FaultyFileSystem disk(root_.Path());
      disk.KillAtNth(FaultyFileSystem::kRename | FaultyFileSystem::kUnlink, n);
      return host->EnrollVoice(voice).firstArg;
    })) << "the commit ended before its pair was in place";
    return std::filesystem::exists(root_ / "data/zun/enroll/models_staged");
  }

  // The fused scorer enrols the first speaker, and its commit of kStaged dies with the pair
  // waiting. The moment of that death, for CrashFusedCommitAt to repeat.
  int CrashWithAPairWaiting() {
    EXPECT_EQ(Open("Fused")->EnrollVoice(kFirst).firstArg, 0);
    Save();
    int n = 1;
    while (!HasFailure() && !CrashFusedCommitAt(kStaged, n)) ++n;
    return n;
  }

  static constexpr int kStaged = 3;
};

TEST_P(StagedPairTest, AFirstEnrolmentOfAnotherScorerDropsAWaitingPair) {
  CrashWithAPairWaiting();
  ASSERT_FALSE(HasFailure());
  {
    const auto host = Open(std::get<0>(GetParam()));
    ASSERT_EQ(host->EnrollVoice(kSecond).firstArg, 0);
    EXPECT_TRUE(host->Recognize(kSecond));
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto fused = Open("Fused");
    EXPECT_EQ(fused->Recognize(kStaged), std::nullopt);
    EXPECT_EQ(fused->Recognize(kFirst), std::nullopt);
  }
}

// Until the fused scorer puts the pair in place, the models there are the previous speaker's, and
// the other scorers accept nobody with them, even where the application forgets one of their
// removals: those go once reading their place back finds nothing.
TEST_P(StagedPairTest, AnotherScorerAcceptsNobodyWhileAPairWaits) {
  const int n = CrashWithAPairWaiting();
  ASSERT_FALSE(HasFailure());
  int removals = 1;
  for (int forgotten = 1; forgotten <= removals; ++forgotten) {
    SCOPED_TRACE("removal " + std::to_string(forgotten) + " forgotten");
    ASSERT_TRUE(CrashFusedCommitAt(kStaged, n));
    const int before = tee_.Count(Sim::TeeCall::kRemove);
    tee_.ForgetNth(Sim::TeeCall::kRemove, forgotten);
    const auto host = Open(std::get<0>(GetParam()));
    removals = std::max(removals, tee_.Count(Sim::TeeCall::kRemove) - before);
    tee_.Heal();
    EXPECT_EQ(host->Recognize(kFirst), std::nullopt);
    EXPECT_EQ(host->Recognize(kStaged), std::nullopt);
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(, StagedPairTest,
                         testing::Combine(testing::Values("Gmm", "Xvector"), testing::Bool()),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param)) +
                                  (std::get<1>(param.param) ? "InTa" : "Local");
                         });

// A new data directory, or one that was wiped, records no enrolment: the models that the trusted
// application holds are another directory's, or a previous owner's, and accept nobody there. The
// directory's first enrolment replaces them.
class NewDirectoryTest : public testing::TestWithParam<const char*> {
 protected:
  std::unique_ptr<DeployedHost> Open(const TempDir& dir) {
    return OpenOn(GetParam(), true, dir.Path());
  }

  const TempDir first_;
  const TempDir second_;
  const TempDir secureStorage_;
  Sim::TeeControl tee_{secureStorage_.Path()};
};

TEST_P(NewDirectoryTest, AcceptsNobodyUntilItsOwnEnrolment) {
  {
    const auto host = Open(first_);
    ASSERT_EQ(host->EnrollVoice(kFirst).firstArg, 0);
    ASSERT_TRUE(host->Recognize(kFirst));
  }
  EXPECT_EQ(Open(second_)->Recognize(kFirst), std::nullopt);
  std::filesystem::remove_all(first_ / "zun");
  EXPECT_EQ(Open(first_)->Recognize(kFirst), std::nullopt);
  {
    const auto host = Open(second_);
    ASSERT_EQ(host->EnrollVoice(kSecond).firstArg, 0);
    EXPECT_TRUE(host->Recognize(kSecond));
    EXPECT_EQ(host->Recognize(kFirst), std::nullopt);
  }
  EXPECT_EQ(Open(first_)->Recognize(kSecond), std::nullopt);
}

// A re-enrolment there has nobody's models to renew, and counts as the directory's first.
TEST_P(NewDirectoryTest, TakesAReEnrolmentForItsFirst) {
  ASSERT_EQ(Open(first_)->EnrollVoice(kFirst).firstArg, 0);
  const auto host = Open(second_);
  ASSERT_EQ(host->ReEnrollVoice(kSecond).firstArg, 0);
  EXPECT_TRUE(host->Recognize(kSecond));
  EXPECT_EQ(host->Recognize(kFirst), std::nullopt);
  EXPECT_EQ(Open(first_)->Recognize(kFirst), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(, NewDirectoryTest, testing::ValuesIn(kOneSpeakerScorers));

// An older version recorded no enrolment in the directory, only its time in the history. After an
// update its speaker stays enrolled, wherever the models are, until a first enrolment replaces
// them.
class OlderDirectoryTest : public testing::TestWithParam<std::tuple<const char*, bool>> {
 protected:
  std::unique_ptr<DeployedHost> Open() {
    return OpenOn(std::get<0>(GetParam()), std::get<1>(GetParam()), data_.Path());
  }

  const TempDir data_;
  const TempDir secureStorage_;
  Sim::TeeControl tee_{secureStorage_.Path()};
};

TEST_P(OlderDirectoryTest, KeepsItsSpeakerUntilAFirstEnrolment) {
  ASSERT_EQ(Open()->EnrollVoice(kFirst).firstArg, 0);
  ASSERT_TRUE(std::filesystem::remove(data_ / "zun/enroll/enrolment"));
  EXPECT_TRUE(Open()->Recognize(kFirst));
  {
    const auto host = Open();
    ASSERT_EQ(host->EnrollVoice(kSecond).firstArg, 0);
    EXPECT_TRUE(host->Recognize(kSecond));
    EXPECT_EQ(host->Recognize(kFirst), std::nullopt);
  }
  const auto host = Open();
  EXPECT_TRUE(host->Recognize(kSecond));
  EXPECT_EQ(host->Recognize(kFirst), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(, OlderDirectoryTest,
                         testing::Combine(testing::ValuesIn(kOneSpeakerScorers), testing::Bool()),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param)) +
                                  (std::get<1>(param.param) ? "InTa" : "Local");
                         });

// The fused scorer enrols the first speaker, with its models in one place; then `after` enrols the
// second with its models in the other. Back in the first place, nobody is enrolled.
class MoveTest : public testing::TestWithParam<std::tuple<const char*, bool>> {
 protected:
  const char* After() const { return std::get<0>(GetParam()); }
  bool FromTa() const { return std::get<1>(GetParam()); }

  const TempDir data_;
  const TempDir secureStorage_;
  Sim::TeeControl tee_{secureStorage_.Path()};
};

TEST_P(MoveTest, LeavesNobodyEnrolledWhereTheModelsWere) {
  ASSERT_EQ(OpenOn("Fused", FromTa(), data_.Path())->EnrollVoice(kFirst).firstArg, 0);
  {
    const auto host = OpenOn(After(), !FromTa(), data_.Path());
    ASSERT_EQ(host->EnrollVoice(kSecond).firstArg, 0);
    EXPECT_TRUE(host->Recognize(kSecond));
    EXPECT_EQ(host->Recognize(kFirst), std::nullopt);
  }
  for (const char* scorer : kOneSpeakerScorers) {
    SCOPED_TRACE(scorer);
    const auto host = OpenOn(scorer, FromTa(), data_.Path());
    EXPECT_EQ(host->Recognize(kFirst), std::nullopt);
    EXPECT_EQ(host->Recognize(kSecond), std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(, MoveTest,
                         testing::Combine(testing::ValuesIn(kOneSpeakerScorers), testing::Bool()),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param)) +
                                  (std::get<1>(param.param) ? "FromTa" : "ToTa");
                         });

// A change of speaker that a crash cut short after its save, finished by an engine whose models
// are in the trusted application: the new speaker's models are files, and stay.
TEST(UnfinishedChangeTest, KeepsTheFilesThatTheRecordNames) {
  const TempDir data;
  const TempDir secureStorage;
  const Sim::TeeControl tee{secureStorage.Path()};
  for (const char* scorer : kOneSpeakerScorers) {
    SCOPED_TRACE(scorer);
    ASSERT_EQ(OpenOn(scorer, false, data.Path())->EnrollVoice(kFirst).firstArg, 0);
    std::ofstream(data / "zun/enroll/speaker_change").close();
    for (const char* other : kOneSpeakerScorers) OpenOn(other, true, data.Path());
    EXPECT_TRUE(OpenOn(scorer, false, data.Path())->Recognize(kFirst));
  }
}

// Without an x-vector model the fused scorer's GMM decides only where it runs after the x-vector,
// which is the default; side by side, its verdict does not count at the usual sensibility, and
// nobody is accepted.
class FusedWithoutXvectorTest : public testing::TestWithParam<bool> {
 protected:
  const TempDir data_;
};

TEST_P(FusedWithoutXvectorTest, AcceptsTheOwnerOnlyWhereTheGmmComesAfterwards) {
  const bool gmmEnrols = GetParam();
  ASSERT_EQ(OpenOn(gmmEnrols ? "Gmm" : "Fused", false, data_.Path())->EnrollVoice(kFirst).firstArg,
            0);
  std::filesystem::remove(data_ / "zun/enroll/ivector/enroll_model.pb");
  for (const bool inTurn : {true, false}) {
    SCOPED_TRACE(inTurn ? "in turn" : "side by side");
    const auto fused = OpenOn("Fused", false, data_.Path(),
                              {{"EngineConfig.EnableGmmVerifyResult", inTurn ? "true" : "false"}});
    EXPECT_EQ(fused->Recognize(kFirst).has_value(), inTurn);
    EXPECT_EQ(fused->Recognize(kSecond), std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(, FusedWithoutXvectorTest, testing::Bool(), [](const auto& param) {
  return param.param ? "AfterTheGmm" : "ModelRemoved";
});

// Builds under a sanitizer or an emulator kill every third step: each costs them many times as
// much as it does natively.
#ifndef ZUN_SWEEP_STRIDE
#define ZUN_SWEEP_STRIDE 1
#endif
constexpr int kStride = ZUN_SWEEP_STRIDE;

struct Order {
  const char* first;   // Enrols the first speaker.
  const char* second;  // Dies during its first enrolment of the second speaker.
  const char* third;   // Starts next.
};

// Whatever moment the process dies at, the directory keeps one of its two speakers enrolled: some
// scorer accepts them afterwards, and none accepts the other. At its start, each scorer finishes
// the change of speaker that the commit began where the new models were saved, and takes it back
// otherwise, whichever scorer that commit was of.
class KilledChangeTest : public testing::TestWithParam<std::tuple<Order, bool>>,
                         protected SavedRoot {
 protected:
  Order Scorers() const { return std::get<0>(GetParam()); }
  std::unique_ptr<DeployedHost> Open(const char* scorer) {
    return OpenOn(scorer, std::get<1>(GetParam()), DataDir());
  }

  // Has the second scorer's commit die at its `n`th change of the disk. False when the commit
  // ended first.
  bool KillCommitAt(int n) {
    return Killed([&] {
      const auto host = Open(Scorers().second);
      for (uint32_t take = 0; take < host->Info().enrollNum; ++take) {
        const Buffer utterance = Utterance(kSecond, static_cast<int>(take));
        utterance->isEnd = take + 1 == host->Info().enrollNum;
        if (host->Enroll(utterance) != 0) return 1;
      }
      FaultyFileSystem disk(root_.Path());
      disk.KillAtNth(
          FaultyFileSystem::kRename | FaultyFileSystem::kUnlink | FaultyFileSystem::kMkdir, n);
      return host->Commit().firstArg;
    });
  }
};

TEST_P(KilledChangeTest, LeavesOneSpeakerForEveryScorer) {
  {
    const auto host = Open(Scorers().first);
    ASSERT_EQ(host->EnrollVoice(kFirst).firstArg, 0);
    // Learned models of the first speaker, which must go with the rest. The GMM learner keeps
    // its first utterance to test what it learns from the next.
    for (int take = 0; take < 2; ++take) {
      ASSERT_TRUE(host->Recognize(kFirst, DeployedHost::kFreshTake + 1 + take));
      ASSERT_EQ(host->Learn(R"({"set_is_high_pcm_confidence": true})"), 0);
    }
  }
  Save();
  int kills = 0;
  for (int n = 1; KillCommitAt(n); n += kStride) {
    SCOPED_TRACE("killed at change " + std::to_string(n));
    ++kills;
    bool first = false;
    bool second = false;
    for (const char* scorer :
         {Scorers().third, Scorers().third, Scorers().first, Scorers().second}) {
      SCOPED_TRACE(scorer);
      const auto host = Open(scorer);
      first = first || host->Recognize(kFirst).has_value();
      second = second || host->Recognize(kSecond).has_value();
    }
    EXPECT_NE(first, second) << (first ? "both speakers are accepted" : "nobody is enrolled");
    if (HasFailure()) break;
  }
  EXPECT_GT(kills, 2);
}

const Order kOrders[] = {
    {"Xvector", "Gmm", "Fused"}, {"Gmm", "Xvector", "Fused"}, {"Fused", "Gmm", "Xvector"},
    {"Fused", "Xvector", "Gmm"}, {"Gmm", "Fused", "Xvector"}, {"Xvector", "Fused", "Gmm"},
};

INSTANTIATE_TEST_SUITE_P(, KilledChangeTest,
                         testing::Combine(testing::ValuesIn(kOrders), testing::Bool()),
                         [](const auto& param) {
                           const Order& order = std::get<0>(param.param);
                           return std::string(order.first) + order.second + order.third +
                                  (std::get<1>(param.param) ? "InTa" : "Local");
                         });

// Where the second scorer's save replaces a model that the first one keeps too, a death before it
// leaves that model in place: the change is then taken back, and the first speaker stays enrolled
// whole. Where a start cannot read such a model, the change stays undecided until one can.
class KilledSharedSaveTest : public KilledChangeTest {
 protected:
  // Each speaker that some scorer accepts is accepted by the scorer that enrolled them, and no
  // scorer accepts the other speaker. A first speaker of the fused scorer is accepted by the other
  // two as well, since that enrolment holds their models. (The second speaker's fused pair may
  // still wait to be put in place, and the others accept nobody until it is.)
  void ExpectOneEnrolmentWhole() {
    struct Seen {
      bool any = false;
      bool byItsScorer = false;
      bool byAll = true;
    };
    Seen first;
    Seen second;
    for (const char* scorer : {Scorers().third, Scorers().first, Scorers().second}) {
      const auto host = Open(scorer);
      const auto see = [&](Seen& seen, int voice, std::string_view itsScorer) {
        const bool accepted = host->Recognize(voice).has_value();
        seen.any = seen.any || accepted;
        seen.byAll = seen.byAll && accepted;
        if (scorer == itsScorer) seen.byItsScorer = accepted;
      };
      see(first, kFirst, Scorers().first);
      see(second, kSecond, Scorers().second);
    }
    EXPECT_NE(first.any, second.any)
        << (first.any ? "both speakers are accepted" : "nobody is enrolled");
    const bool byAllNeeded = first.any && std::string_view(Scorers().first) == "Fused";
    EXPECT_TRUE(first.any == first.byItsScorer && (!byAllNeeded || first.byAll))
        << "the first speaker's enrolment is not whole";
    EXPECT_EQ(second.any, second.byItsScorer) << "the second speaker's enrolment is not whole";
  }

  // Starts the third scorer with its `k`th reading of a model failing, in the trusted application
  // or of a file. False when it made fewer.
  bool StartFailingNthRead(int k) {
    const bool inTa = std::get<1>(GetParam());
    DeployedHost host(Of(Scorers().third, inTa), kQuickLearning);
    host.Info().dataDir = DataDir();
    if (inTa) {
      const int before = tee_.Count(Sim::TeeCall::kLoad);
      tee_.FailNth(Sim::TeeCall::kLoad, k);
      static_cast<void>(host.Start());
      const bool struck = tee_.Count(Sim::TeeCall::kLoad) - before >= k;
      tee_.Heal();
      return struck;
    }
    FaultyFileSystem disk(root_.Path());
    disk.FailNth(FaultyFileSystem::kRead, k);
    static_cast<void>(host.Start());
    return disk.Faults() > 0;
  }
};

TEST_P(KilledSharedSaveTest, KeepsOneEnrolmentWhole) {
  ASSERT_EQ(Open(Scorers().first)->EnrollVoice(kFirst).firstArg, 0);
  Save();
  for (int n = 1; KillCommitAt(n); n += kStride) {
    SCOPED_TRACE("killed at change " + std::to_string(n));
    ExpectOneEnrolmentWhole();
    if (HasFailure()) break;
  }
}

TEST_P(KilledSharedSaveTest, KeepsOneEnrolmentWholeWhereAStartCannotReadAModel) {
  ASSERT_EQ(Open(Scorers().first)->EnrollVoice(kFirst).firstArg, 0);
  Save();
  const TempDir killed;
  for (int n = 1; KillCommitAt(n) && !HasFailure(); n += kStride) {
    Copy(root_, killed);
    for (int k = 1; !HasFailure(); ++k) {
      SCOPED_TRACE("killed at change " + std::to_string(n) + ", failed reading " +
                   std::to_string(k));
      Copy(killed, root_);
      tee_.Restart();
      if (!StartFailingNthRead(k)) break;
      ExpectOneEnrolmentWhole();
    }
  }
}

const Order kSharedOrders[] = {
    {"Fused", "Gmm", "Xvector"},
    {"Fused", "Xvector", "Gmm"},
    {"Gmm", "Fused", "Xvector"},
    {"Xvector", "Fused", "Gmm"},
};

INSTANTIATE_TEST_SUITE_P(, KilledSharedSaveTest,
                         testing::Combine(testing::ValuesIn(kSharedOrders), testing::Bool()),
                         [](const auto& param) {
                           const Order& order = std::get<0>(param.param);
                           return std::string(order.first) + order.second +
                                  (std::get<1>(param.param) ? "InTa" : "Local");
                         });

}  // namespace
}  // namespace Tonmerk::Testing
