// Walks each change that the engine makes, for every scorer and storage: the process dies at each
// step of the disk in turn, or each step of the disk, the trusted application, the network or the
// key store fails in turn, or the trusted application reads back nothing at each read in turn, or
// answers each save in turn and keeps nothing, or the power goes after each step of the disk, which
// keeps only what was synced.
// Whatever happened, a new engine starts, lets no impostor in, and still knows every user whose
// enrolment was committed, unless that user was being replaced or deleted.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/npu/npu_control.h"
#include "device/tee/tee_control.h"
#include "support/deployment.h"
#include "support/faulty_file_system.h"
#include "support/key_store_listener.h"

namespace Tonmerk::Testing {
namespace {

namespace fs = std::filesystem;

constexpr int kOwner = 2;
constexpr int kSecond = 4;
constexpr int kNewcomer = 3;
constexpr int kImpostor = 5;
constexpr char kLearnRequest[] = R"({"set_is_high_pcm_confidence": true})";

// What the engine is doing when the fault strikes. kEarlyEnroll is kEnroll with a commit that
// comes before the last utterance, and is refused. kSeal is a re-learning that has the key store
// seal backups that were stored plain, which the host asks for again after a crash, and after a
// success too, as one that never got the reply does.
enum class Work { kEnroll, kEarlyEnroll, kReEnroll, kLearn, kReLearn, kDelete, kSeal };

// What goes wrong. kTaLoss is a trusted application that answers a read as if it held nothing,
// kTaForget one that answers a save and stores nothing.
enum class Fault {
  kCrash,
  kDisk,
  kTrustedApplication,
  kTaLoss,
  kTaForget,
  kNetwork,
  kKeyStore,
  kPowerCut
};

struct Case {
  Deployment deployment;
  Work work;
  Fault fault;
};

bool IsEnrolment(Work work) { return work == Work::kEnroll || work == Work::kEarlyEnroll; }

bool Fits(const Case& c) {
  const Deployment& d = c.deployment;
  switch (c.work) {
    case Work::kEarlyEnroll:
      // Where speakers are named by the host, every commit takes what there is.
      if (d.naming == Deployment::kHostNames) return false;
      break;
    case Work::kLearn:
    case Work::kReLearn:
      if (!d.Learns()) return false;
      break;
    case Work::kSeal:
      // Recordings are files wherever the models are, and the GMM backs up none here.
      if (!d.Learns() || d.inTa || d.scorer.name == kGmmScorer.name || c.fault != Fault::kCrash) {
        return false;
      }
      break;
    case Work::kDelete:
      // A deletion neither records nor hears anything.
      if (!d.HasUsers() || c.fault == Fault::kNetwork || c.fault == Fault::kKeyStore) return false;
      break;
    default:
      break;
  }
  switch (c.fault) {
    case Fault::kTrustedApplication:
      return d.inTa;
    case Fault::kTaLoss:
    case Fault::kTaForget:
      // Every commit reads back what it saved.
      return d.inTa && (IsEnrolment(c.work) || c.work == Work::kReEnroll);
    case Fault::kNetwork:
      return d.scorer.name != kGmmScorer.name;
    case Fault::kPowerCut:
      // Where the marks of the data directory are set and cleared: a change of the one speaker,
      // and a pair of models that the fused scorer stages.
      return !d.HasUsers() && (c.work == Work::kEnroll ||
                               (c.work == Work::kReEnroll && d.scorer.name == kFusedScorer.name));
    default:
      return true;
  }
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const Deployment& deployment : kDeployments) {
    for (const Work work : {Work::kEnroll, Work::kEarlyEnroll, Work::kReEnroll, Work::kLearn,
                            Work::kReLearn, Work::kDelete, Work::kSeal}) {
      for (const Fault fault :
           {Fault::kCrash, Fault::kDisk, Fault::kTrustedApplication, Fault::kTaLoss,
            Fault::kTaForget, Fault::kNetwork, Fault::kKeyStore, Fault::kPowerCut}) {
        const Case c{deployment, work, fault};
        if (Fits(c)) cases.push_back(c);
      }
    }
  }
  return cases;
}

std::string Name(const testing::TestParamInfo<Case>& info) {
  static constexpr const char* kWork[] = {"Enroll",  "EarlyEnroll", "ReEnroll", "Learn",
                                          "ReLearn", "Delete",      "Seal"};
  static constexpr const char* kFault[] = {"Crash",    "Disk",    "Ta",       "TaLoss",
                                           "TaForget", "Network", "KeyStore", "PowerCut"};
  const Case& c = info.param;
  return std::string(c.deployment.name) + "_" + kWork[static_cast<int>(c.work)] + "_" +
         kFault[static_cast<int>(c.fault)];
}

// Builds under a sanitizer or an emulator walk every few steps of the disk, and the first of each
// kind of call, and every few of the other faults: each step costs them many times as much as it
// does natively.
#ifndef ZUN_SWEEP_STRIDE
#define ZUN_SWEEP_STRIDE 1
#endif
#ifndef ZUN_DISK_SWEEP_STRIDE
#define ZUN_DISK_SWEEP_STRIDE 1
#endif
constexpr int kStride = ZUN_SWEEP_STRIDE;
constexpr int kDiskStride = ZUN_DISK_SWEEP_STRIDE;

constexpr char kEncrypt[] = "EngineConfig.EnablePcmEncrypt";
const ConfigOverrides kSweptConfig = {{kEncrypt, "true"}, kQuickLearning[0], kQuickLearning[1]};

class SweepTest : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // The disk that the faults strike holds the trusted application's store too.
    host_.Info().dataDir = root_ / "data";
    fs::create_directory(host_.Info().dataDir);
    if (Param().work == Work::kSeal) host_.Models().Override({{kEncrypt, "false"}});
    ASSERT_EQ(host_.Start(), 0);
    const Reply owner = host_.EnrollVoice(kOwner, "ann");
    ASSERT_EQ(owner.firstArg, 0);
    ownerId_ = owner.text;
    if (Param().deployment.HasUsers()) {
      const Reply second = host_.EnrollVoice(kSecond, "bob");
      ASSERT_EQ(second.firstArg, 0);
      secondId_ = second.text;
    }
    if (Param().deployment.Learns()) {
      // Leaves learned models and backups behind, for a re-learning to rebuild from. The GMM
      // learner keeps its first utterance to test what it learns from the next.
      for (int take = 0; take < 2; ++take) {
        ASSERT_EQ(host_.Recognize(kOwner, DeployedHost::kFreshTake + 1 + take), ownerId_);
        ASSERT_EQ(host_.Learn(kLearnRequest), 0);
      }
    }
    host_.Shutdown();
    if (Param().work == Work::kSeal) {
      for (const std::string& file : ListFiles(host_.Stored("autolearn"))) {
        if (file.find("/backup/") != std::string::npos) {
          plainBackups_[file] = ReadFile(host_.Stored("autolearn/" + file));
        }
      }
      ASSERT_FALSE(plainBackups_.empty());
      host_.Models().Override({{kEncrypt, "true"}});
    }
    fs::copy(root_.Path(), saved_.Path(), fs::copy_options::recursive);
  }

  // Each backup that was plain is sealed, and once.
  void ExpectSealedOnce() {
    for (const auto& [file, plain] : plainBackups_) {
      const std::string path = host_.Stored("autolearn/" + file);
      if (!fs::exists(path)) continue;
      EXPECT_TRUE(TestKeyStoreListener::Unseal(ReadFile(path)) == plain) << file;
    }
  }

  const Case& Param() const { return GetParam(); }

  // Puts the data directory and the trusted application's store back as SetUp left them.
  void Restore() {
    host_.Shutdown();
    for (const auto& entry : fs::directory_iterator(root_.Path())) fs::remove_all(entry.path());
    fs::copy(saved_.Path(), root_.Path(), fs::copy_options::recursive);
    tee_.Restart();
  }

  // Does the work on an engine that is ready. True when the engine answered that it was done.
  bool DoWork() {
    const Deployment& d = Param().deployment;
    switch (Param().work) {
      case Work::kEnroll:
        return host_.EnrollVoice(kNewcomer, "cy").firstArg == 0;
      case Work::kEarlyEnroll:
        return host_.EnrollVoiceCommittingEarly(kNewcomer, "cy").firstArg == 0;
      case Work::kReEnroll:
        return host_.ReEnrollVoice(kOwner, d.HasUsers() ? ownerId_ : "", 3).firstArg == 0;
      case Work::kLearn:
        host_.Recognize(kOwner);
        return host_.Learn(kLearnRequest) == 0;
      case Work::kReLearn:
        // A re-learning rebuilds the models of whoever was recognised last.
        host_.Recognize(kOwner);
        return host_.ReLearn() == 0;
      case Work::kDelete:
        return host_.Delete({secondId_}).firstArg == 0;
      case Work::kSeal:
        host_.Recognize(kOwner);
        return host_.ReLearn(/*plainBackups=*/true) == 0;
    }
    return false;
  }

  // What a working engine must say of each voice after the work, done or not. `done` is empty
  // where the process died, and nobody knows.
  void ExpectSound(std::optional<bool> done) {
    const Deployment& d = Param().deployment;
    EXPECT_EQ(host_.Recognize(kImpostor), std::nullopt);
    const bool replacing = IsEnrolment(Param().work) && !d.HasUsers();
    const std::optional<std::string> owner = host_.Recognize(kOwner);
    // A commit that cannot read back what it saved over the one speaker's model fails, and that
    // model may be of either voice, so it goes. The disk holds the application's store too.
    const bool onDisk = Param().fault == Fault::kDisk || Param().fault == Fault::kPowerCut;
    const bool mayBeNobody =
        !d.HasUsers() && done != true &&
        (Param().fault == Fault::kTrustedApplication || Param().fault == Fault::kTaLoss ||
         Param().fault == Fault::kTaForget || (d.inTa && onDisk));
    if (replacing) {
      const bool replaced = host_.Recognize(kNewcomer).has_value();
      // The one speaker is the old or the new, whole. Where the process or the disk went before the
      // engine could answer for the application, nobody may be left too, but never both.
      if (!mayBeNobody) {
        EXPECT_NE(owner.has_value(), replaced);
      } else if (done == false) {
        EXPECT_FALSE(replaced);
      } else {
        EXPECT_FALSE(owner && replaced);
      }
      if (done) {
        EXPECT_EQ(replaced, *done);
      }
      return;
    }
    if (!mayBeNobody || owner) {
      EXPECT_EQ(owner, ownerId_);
    }
    if (!d.HasUsers()) return;
    const std::optional<std::string> second = host_.Recognize(kSecond);
    if (Param().work == Work::kDelete) {
      if (done.value_or(false)) {
        EXPECT_EQ(second, std::nullopt);
      } else if (second) {
        EXPECT_EQ(second, secondId_);
      }
    } else {
      EXPECT_EQ(second, secondId_);
    }
    if (IsEnrolment(Param().work) && done) {
      EXPECT_EQ(host_.Recognize(kNewcomer).has_value(), *done);
    }
  }

  // Kills the process at the `n`th change of the disk. False once the work made fewer changes.
  bool CrashAt(int n) {
    Restore();
    const pid_t child = fork();
    if (child == 0) {
      if (host_.Start() != 0) _exit(2);
      FaultyFileSystem disk(root_.Path());
      disk.KillAtNth(FaultyFileSystem::kAny, n);
      _exit(DoWork() ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    const bool crashed = WIFSIGNALED(status);
    EXPECT_TRUE(crashed || WEXITSTATUS(status) != 2);
    tee_.Restart();
    EXPECT_EQ(host_.Start(), 0);
    done_ = !crashed && WEXITSTATUS(status) == 0;
    if (Param().work == Work::kSeal) {
      EXPECT_TRUE(DoWork());
      ExpectSealedOnce();
    }
    ExpectSound(crashed ? std::nullopt : std::optional(done_));
    return crashed;
  }

  // Makes the `n`th call of the kind fail. False once the work made fewer such calls.
  bool FailAt(int n) {
    Restore();
    EXPECT_EQ(host_.Start(), 0);
    FaultyFileSystem disk(root_.Path());
    const int teeCalls = tee_.Count(Sim::TeeCall::kCommand);
    const int teeLoads = tee_.Count(Sim::TeeCall::kLoad);
    const int teeSaves = tee_.Count(Sim::TeeCall::kSave);
    const int npuCalls = npu_.Count(Sim::NpuCall::kRun);
    const int keyStoreCalls = keyStore_.Listener().Calls();
    switch (Param().fault) {
      case Fault::kDisk:
        disk.FailNth(FaultyFileSystem::kAny, n);
        break;
      case Fault::kPowerCut:
        disk.FollowSyncs();
        disk.FailFromNth(FaultyFileSystem::kAny, n);
        break;
      case Fault::kTrustedApplication:
        tee_.FailNth(Sim::TeeCall::kCommand, n);
        break;
      case Fault::kTaLoss:
        tee_.ForgetNth(Sim::TeeCall::kLoad, n);
        break;
      case Fault::kTaForget:
        tee_.ForgetNth(Sim::TeeCall::kSave, n);
        break;
      case Fault::kNetwork:
        npu_.FailNth(Sim::NpuCall::kRun, n);
        break;
      case Fault::kKeyStore:
        keyStore_.Listener().FailNth(n);
        break;
      case Fault::kCrash:
        break;
    }
    const bool done = DoWork();
    done_ = done;
    // A commit answered 0 has seen its models in place, and leaves none waiting to be put there,
    // unless only removing the mark failed.
    if (done && Param().fault != Fault::kDisk && Param().fault != Fault::kPowerCut) {
      EXPECT_FALSE(fs::exists(host_.Info().dataDir + "/zun/enroll/models_staged"));
    }
    bool struck = false;
    switch (Param().fault) {
      case Fault::kDisk:
      case Fault::kPowerCut:
        struck = disk.Faults() > 0;
        break;
      case Fault::kTrustedApplication:
        struck = tee_.Count(Sim::TeeCall::kCommand) - teeCalls >= n;
        break;
      case Fault::kTaLoss:
        struck = tee_.Count(Sim::TeeCall::kLoad) - teeLoads >= n;
        break;
      case Fault::kTaForget:
        struck = tee_.Count(Sim::TeeCall::kSave) - teeSaves >= n;
        break;
      case Fault::kNetwork:
        struck = npu_.Count(Sim::NpuCall::kRun) - npuCalls >= n;
        break;
      case Fault::kKeyStore:
        struck = keyStore_.Listener().Calls() - keyStoreCalls >= n;
        break;
      case Fault::kCrash:
        break;
    }
    if (Param().fault == Fault::kPowerCut) {
      CutPowerAndStart(disk);
      // What the engine answered as done lasts, and leaves nothing to finish.
      ExpectSound(done ? std::optional(true) : std::nullopt);
      if (done && !struck) ExpectNoMark();
      return struck;
    }
    disk.Heal();
    tee_.Heal();
    npu_.Heal();
    keyStore_.Listener().Heal();
    // The engine that met the fault goes on, unless it holds an enrolment open for the host to
    // finish, and so does a new one.
    if (host_.Verifies()) {
      EXPECT_EQ(host_.Recognize(kImpostor), std::nullopt);
    }
    EXPECT_EQ(host_.Start(), 0);
    ExpectSound(done);
    return struck;
  }

  // The changes that the work makes of the disk when nothing goes wrong.
  std::vector<std::string> DiskCalls() {
    Restore();
    EXPECT_EQ(host_.Start(), 0);
    const FaultyFileSystem disk(root_.Path());
    DoWork();
    return disk.History();
  }

  // The disk has taken nothing since the cut, and the engine goes with it.
  void CutPowerAndStart(FaultyFileSystem& disk) {
    host_.Shutdown();
    disk.CutPower();
    tee_.Restart();
    EXPECT_EQ(host_.Start(), 0);
  }

  void ExpectNoMark() {
    for (const char* mark : {"speaker_change", "models_staged", "recordings_in_doubt"}) {
      EXPECT_FALSE(fs::exists(host_.Stored(std::string("enroll/") + mark))) << mark;
    }
  }

  const TempDir root_;
  Sim::TeeControl tee_{root_ / "secure"};
  Sim::NpuControl npu_;
  const ScopedKeyStore keyStore_;
  DeployedHost host_{Param().deployment, kSweptConfig};
  const TempDir saved_;
  std::string ownerId_;
  std::string secondId_;
  std::map<std::string, std::string> plainBackups_;  // For kSeal: the backups, by path.
  bool done_ = false;  // Whether the engine said that the latest work was done.
};

TEST_P(SweepTest, EveryUserIsKeptAndNoImpostorLetIn) {
  const Fault fault = Param().fault;
  const bool onDisk = fault == Fault::kCrash || fault == Fault::kDisk || fault == Fault::kPowerCut;
  const std::vector<std::string> calls =
      onDisk && kDiskStride > 1 ? DiskCalls() : std::vector<std::string>{};
  int steps = 0;
  for (int n = 1;; n = onDisk ? NextStep(calls, n, kDiskStride) : n + kStride) {
    SCOPED_TRACE(n);
    const bool struck = Param().fault == Fault::kCrash ? CrashAt(n) : FailAt(n);
    if (HasFailure()) break;
    if (!struck) {
      // Past its last step, the fault no longer strikes.
      EXPECT_TRUE(done_);
      break;
    }
    ++steps;
  }
  RecordProperty("steps", steps);
}

INSTANTIATE_TEST_SUITE_P(, SweepTest, testing::ValuesIn(AllCases()), Name);

}  // namespace
}  // namespace Tonmerk::Testing
