// The x-vector and fused scorers through libzun.so, and the replay detector in front of them.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "device/npu/network.h"
#include "device/npu/npu_control.h"
#include "device/tee/tee_control.h"
#include "support/faulty_file_system.h"
#include "support/host.h"

namespace Tonmerk::Testing {
namespace {

namespace fs = std::filesystem;
using Sim::NpuCall;
using Sim::TeeCall;
using testing::ElementsAre;
using testing::FloatNear;
using testing::Pointwise;

constexpr int kOwner = 2;
constexpr int kOther = 4;
constexpr int kFreshTake = 5;

Host::Verdict Hear(Host& host, int speaker) { return host.Verify(Utterance(speaker, kFreshTake)); }

std::optional<float> ConfidenceOf(const Host::Verdict& verdict) {
  if (!verdict.details["IsConfidenceScoreValid"].asBool()) return std::nullopt;
  return verdict.details["ConfidenceScore"].asFloat();
}

// The confidence in `accepted`, who must pass, and in `rejected`, who must not.
std::vector<float> TellApart(Host& host, int accepted, int rejected) {
  std::vector<float> scores;
  for (const int speaker : {accepted, rejected}) {
    const Host::Verdict verdict = Hear(host, speaker);
    EXPECT_EQ(verdict.accepted, speaker == accepted) << "speaker " << speaker;
    scores.push_back(ConfidenceOf(verdict).value());
  }
  return scores;
}

void KeepModelsInTa(const Host& host, bool inTa) {
  host.Models().Override({{"EngineConfig.AlgModelInSafeZone", inTa ? "true" : "false"}});
}

class XvectorEndToEnd : public testing::TestWithParam<Scorer> {
 protected:
  static bool IsFused() { return std::string(GetParam().name) == kFusedScorer.name; }

  const TempDir secureStorage_;
  Sim::NpuControl npu_;
  Sim::TeeControl tee_{secureStorage_.Path()};
};

INSTANTIATE_TEST_SUITE_P(Scorers, XvectorEndToEnd,
                         testing::Values(kXvectorPldaScorer, kXvectorCosineScorer, kFusedScorer),
                         [](const auto& scorer) { return std::string(scorer.param.name); });

TEST_P(XvectorEndToEnd, ScoresAlikeInEitherStoreOnEitherNpuAndAfterARestart) {
  std::vector<float> expected;
  for (const bool inTa : {false, true}) {
    for (const bool externalLibrary : {false, true}) {
      SCOPED_TRACE(testing::Message() << "in TA " << inTa << ", external " << externalLibrary);
      Host host(GetParam(), {{"ModelConfig.Xvector[0].NpuLibraryPath", R"("/absent.so")"}});
      KeepModelsInTa(host, inTa);
      host.Info().nnetModelEncrypted = externalLibrary;
      // Only the back-end that is meant to be in use misses the library.
      ASSERT_EQ(host.Init() != 0, externalLibrary);
      host.Models().Override(
          {{"ModelConfig.Xvector[0].NpuLibraryPath", R"("/system/lib64/libphone_kws.so")"}});
      ASSERT_EQ(host.Restart(), 0);

      // The second enrolment must leave nothing of the first, in memory or in store.
      ASSERT_EQ(host.EnrollSpeaker(kOther).firstArg, 0);
      TellApart(host, kOther, kOwner);
      ASSERT_EQ(host.EnrollSpeaker(kOwner).firstArg, 0);
      const std::vector<float> scores = TellApart(host, kOwner, kOther);
      if (expected.empty()) expected = scores;
      EXPECT_THAT(scores, Pointwise(FloatNear(1e-3), expected));
      EXPECT_EQ(tee_.Count(TeeCall::kScore) > 0, inTa);
      EXPECT_EQ(ListFiles(host.Stored("enroll/ivector")).empty(), inTa);

      ASSERT_EQ(host.Restart(), 0);
      EXPECT_EQ(TellApart(host, kOwner, kOther), scores);
    }
  }
}

TEST_P(XvectorEndToEnd, WhileTheNetworkFailsOnlyAGmmCanAccept) {
  for (const bool inTa : {false, true}) {
    SCOPED_TRACE(inTa);
    Host host(GetParam());
    KeepModelsInTa(host, inTa);
    ASSERT_EQ(host.Init(), 0);
    ASSERT_EQ(host.EnrollSpeaker(kOwner).firstArg, 0);

    npu_.Fail(NpuCall::kRun);
    EXPECT_NE(host.EnrollSpeaker(kOther).firstArg, 0);
    ASSERT_EQ(host.Restart(), 0);
    const Host::Verdict verdict = Hear(host, kOwner);
    EXPECT_EQ(verdict.accepted, IsFused());
    EXPECT_EQ(ConfidenceOf(verdict), std::nullopt);
    EXPECT_FALSE(Hear(host, kOther).accepted);

    npu_.Heal();
    TellApart(host, kOwner, kOther);
  }
}

TEST_P(XvectorEndToEnd, TheHostLoadsAndUnloadsTheNetwork) {
  Host host(GetParam());
  ASSERT_EQ(host.Init(), 0);
  std::vector<int> loads;
  const auto request = [&](int value) {
    host.SetParameter(R"({"proc_nnet_model": )" + std::to_string(value) + "}");
    loads.push_back(npu_.Count(NpuCall::kLoad));
  };
  for (const int value : {2, 1, 0, 2}) request(value);
  ASSERT_EQ(host.EnrollSpeaker(kOwner).firstArg, 0);
  const int heldWhileLoaded = npu_.LiveObjects();
  request(1);
  EXPECT_LT(npu_.LiveObjects(), heldWhileLoaded);
  // A verification loads the network by itself.
  EXPECT_TRUE(Hear(host, kOwner).accepted);
  request(0);
  EXPECT_THAT(loads, ElementsAre(0, 0, 1, 1, 1, 2));
}

TEST_P(XvectorEndToEnd, OnlyWhatTheReplayDetectorFindsLiveIsScored) {
  Host host(GetParam(), {{"EngineConfig.RecordingRecognition.Enable", "true"},
                         {"EngineConfig.RecordingRecognition.Threshold", "0.75"}});
  const auto restartWithLiveScore = [&](float live) {
    WriteFile(host.Models().Path() + "ivector/zun_replay.pb",
              Sim::Serialize(Sim::MakeReplayNetwork(200, 1025, live)));
    return host.Restart();
  };
  // The detector has no say in an enrolment.
  ASSERT_EQ(restartWithLiveScore(0.75F), 0);
  ASSERT_EQ(host.EnrollSpeaker(kOwner).firstArg, 0);
  const int runs = npu_.Count(NpuCall::kRun);
  EXPECT_FALSE(Hear(host, kOwner).accepted);
  EXPECT_EQ(npu_.Count(NpuCall::kRun), runs + 1);

  ASSERT_EQ(restartWithLiveScore(0.76F), 0);
  TellApart(host, kOwner, kOther);
  npu_.FailNth(NpuCall::kRun, 1);
  EXPECT_FALSE(Hear(host, kOwner).accepted);
  EXPECT_TRUE(Hear(host, kOwner).accepted);
}

TEST_P(XvectorEndToEnd, ADamagedModelFileFailsInitWhereItIsNeeded) {
  const bool usesPlda = std::string(GetParam().name) != kXvectorCosineScorer.name;
  for (const bool inTa : {false, true}) {
    Host host(GetParam());
    KeepModelsInTa(host, inTa);
    // The LDA matrix, the PLDA model and the mean.
    for (const auto& [name, needed] : {std::pair("zun_model_04.pb", true),
                                       {"zun_model_05.pb", usesPlda},
                                       {"zun_model_06.pb", true}}) {
      const std::string path = host.Models().Path() + "ivector/" + name;
      const std::string sound = ReadFile(path);
      WriteFile(path, sound.substr(0, sound.size() / 2));
      EXPECT_EQ(host.Restart(), needed ? ERROR_CODE_FAILED : 0) << name << " in TA " << inTa;
      WriteFile(path, sound);
    }
  }
}

// The state machine gets to know the owner from the results of the wake-ups that the host reports,
// so one that was refused before scoring, or let through unheard, must not count the last scored.
TEST_P(XvectorEndToEnd, AWakeUpThatWasNeverScoredCountsForNothing) {
  // A short term that outlasts the test, which would otherwise end at the next second.
  Host host(GetParam(),
            {{"StateConfig.L1StateSwitchConfig.ShortTermDuration", "86400"},
             {"StateConfig.L3StateSwitchConfig.NumConfigOfInitToNormal", "2"},
             {"StateConfig.L3StateSwitchConfig.EnrollModelThresholdOfInitToNormal", "-1000"}});
  ASSERT_EQ(host.Init(), 0);
  ASSERT_EQ(host.EnrollSpeaker(kOwner).firstArg, 0);
  const auto wakeUp = [&host](const Host::Verdict& verdict) {
    host.Engine().HandleWakeupResult();
    return verdict.accepted;
  };
  const auto state = [&host] {
    return ParseJson(host.Engine().GetParameter("zun_maintenance_info"))["StateTo"].asString();
  };

  ASSERT_TRUE(wakeUp(Hear(host, kOwner)));
  const std::string initial = state();
  host.SetParameter(R"({"set_bypass": true})");
  EXPECT_TRUE(wakeUp(Hear(host, kOther)));
  host.SetParameter(R"({"set_bypass": false})");
  EXPECT_EQ(state(), initial);
  ASSERT_TRUE(Hear(host, kOwner).accepted);
  const Buffer tooLong = Utterance(std::vector<int16_t>(320'001));
  EXPECT_FALSE(wakeUp(host.Verify(tooLong)));
  EXPECT_FALSE(wakeUp(host.VerifyPair(Utterance(kOwner, kFreshTake), tooLong)));
  EXPECT_EQ(state(), initial);
  // Nor does the previous speaker's score, once another has enrolled.
  ASSERT_TRUE(Hear(host, kOwner).accepted);
  ASSERT_EQ(host.EnrollSpeaker(kOther).firstArg, 0);
  host.Engine().HandleWakeupResult();
  EXPECT_EQ(state(), initial);
  ASSERT_TRUE(wakeUp(Hear(host, kOther)));
  EXPECT_EQ(state(), "0-0-1");
}

// The fused scorer's two models reach the trusted application together, first under a name of
// their own. The application may lose them before they are in place, as when its store is wiped.
class FusedInTa : public testing::Test {
 protected:
  FusedInTa() { KeepModelsInTa(host_, true); }

  // Scoring stores and removes nothing, once no pair waits.
  void ExpectAccepted(bool owner, bool other) {
    const int changes = tee_.Count(TeeCall::kSave) + tee_.Count(TeeCall::kRemove);
    EXPECT_EQ(Hear(host_, kOwner).accepted, owner);
    EXPECT_EQ(Hear(host_, kOther).accepted, other);
    EXPECT_EQ(tee_.Count(TeeCall::kSave) + tee_.Count(TeeCall::kRemove), changes);
  }

  const TempDir secureStorage_;
  Sim::TeeControl tee_{secureStorage_.Path()};
  Host host_{kFusedScorer};
};

TEST_F(FusedInTa, ACommitWhoseModelsAreLostFailsAndKeepsThePreviousOwner) {
  ASSERT_EQ(host_.Init(), 0);
  const struct {
    const char* loss;
    TeeCall call;
    int nth;
  } cases[] = {
      // The application answers a save, of the staged GMM or then of the staged x-vector,
      // without storing it.
      {"GMM never stored", TeeCall::kSave, 1},
      {"x-vector never stored", TeeCall::kSave, 2},
  };
  for (const auto& [loss, call, nth] : cases) {
    SCOPED_TRACE(loss);
    ASSERT_EQ(host_.EnrollSpeaker(kOwner).firstArg, 0);
    tee_.ForgetNth(call, nth);
    EXPECT_NE(host_.EnrollSpeaker(kOther).firstArg, 0);
    ExpectAccepted(true, false);
    ASSERT_EQ(host_.Restart(), 0);
    ExpectAccepted(true, false);
  }
  ASSERT_EQ(host_.EnrollSpeaker(kOther).firstArg, 0);
  ExpectAccepted(false, true);
}

TEST_F(FusedInTa, ModelsLostBeforeTheyWereInPlaceLeaveNobodyToAccept) {
  ASSERT_EQ(host_.Init(), 0);
  ASSERT_EQ(host_.EnrollSpeaker(kOwner).firstArg, 0);
  const std::vector<std::string> before = ListFiles(secureStorage_.Path());
  // The commit stores the pair, and the process dies as the first model goes in place.
  host_.Shutdown();
  const pid_t child = fork();
  if (child == 0) {
    if (host_.Restart() != 0) _exit(2);
    FaultyFileSystem store(secureStorage_.Path());
    store.KillAtNth(FaultyFileSystem::kRename, 3);
    host_.EnrollSpeaker(kOther);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  for (const std::string& name : ListFiles(secureStorage_.Path())) {
    if (!std::ranges::binary_search(before, name)) fs::remove(secureStorage_ / name);
  }

  ASSERT_EQ(host_.Restart(), 0);
  ExpectAccepted(false, false);
  ASSERT_EQ(host_.EnrollSpeaker(kOther).firstArg, 0);
  ExpectAccepted(false, true);
}

}  // namespace
}  // namespace Tonmerk::Testing
