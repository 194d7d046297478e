// How the engine follows a voice that changes: stable, changing, a cache model on probation while
// revising, and its promotion or its end.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>

#include "device/tee/tee_control.h"
#include "support/host.h"

namespace Tonmerk::Testing {
namespace {

using testing::IsEmpty;
using testing::SizeIs;

// So far has the owner's voice moved that it takes another synthetic speaker to play it.
constexpr int kOwner = 2;
constexpr int kChangedOwner = 5;
constexpr int kStranger = 8;

constexpr char kStable[] = "1-0-1";
constexpr char kChanging[] = "1-1-1";
constexpr char kRevising[] = "1-2-1";

constexpr char kSure[] = R"({"set_is_high_pcm_confidence": true})";
constexpr char kUnsure[] = R"({"set_is_high_pcm_confidence": false})";

// No timer runs out by itself during a test. Any voice may start a probation, and a score above 40,
// which only the same voice reaches, confirms a model.
const ConfigOverrides kCommon = {
    {"EngineConfig.EnableAutoLearn", "true"},
    {"StateConfig.L1StateSwitchConfig.ShortTermDuration", "86400"},
    {"StateConfig.L2StateSwitchConfig", R"({"TimeElapseFromConditionAOccurred": 86400,
        "Kws2NotSuccDuration": 86400, "RevisingDisabledDuration": 86400})"},
    {"AutoLearnerConfig.Xvector.SuspiciousSpeakerThreshold", "-10000"},
    {"AutoLearnerConfig.Xvector.CacheModelConfigNum", "1"},
    {"AutoLearnerConfig.Xvector.CacheModelThreshold", "40"},
    {"AutoLearnerConfig.Xvector.MostLikelySpeakerUpperLimit", "40"},
    {"AutoLearnerConfig.Xvector.SpecialHighScoreThreshold", "40"},
    {"AutoLearnerConfig.Xvector.SpecialHighScoreNum", "1"},
    {"AutoLearnerConfig.Xvector.ScoreStrategy", "3"},
    {"AutoLearnerConfig.Xvector.PcmFilterStrategy", "2"}};

// The ways in which an utterance gets into the cache.
struct Route {
  const char* name;
  Scorer scorer;
  ConfigOverrides config;
};

const Route kRoutes[] = {
    {"FarField",
     kXvectorPldaScorer,
     {{"AutoLearnerConfig.Xvector.FarFieltEnergyThreshold", "100"}}},
    {"NssLowScore",
     kXvectorPldaScorer,
     {{"AutoLearnerConfig.Xvector.ScoreStrategy", "4"},
      {"AutoLearnerConfig.Xvector.PcmFilterStrategy", "4"},
      {"AutoLearnerConfig.Xvector.EnableModelCfg", "[true, false, true]"},
      {"AutoLearnerConfig.Xvector.HighAlgModelCfg", "[40, 40, 10000, 3, 2, 1]"},
      {"AutoLearnerConfig.Xvector.HighAsrModelCfg", "[40, 40, 10000, 3, 2, 1]"},
      {"AutoLearnerConfig.Xvector.LowScoreThreshold", "-10000"},
      {"AutoLearnerConfig.Xvector.LowPcmConfigNumForTrain", "1"}}},
    {"FusedDoubt", kFusedScorer, {{"AutoLearnerConfig.Gmm.MostLikelySpeakerLowerLimit", "-10000"}}},
};

class ChangingVoiceTest : public testing::TestWithParam<std::tuple<Route, bool>> {
 protected:
  void SetUp() override {
    host_.Models().Override(std::get<0>(GetParam()).config);
    host_.Models().Override({{"EngineConfig.AlgModelInSafeZone", inTa_ ? "true" : "false"}});
    ASSERT_EQ(host_.Init(), 0);
    ASSERT_EQ(host_.EnrollSpeaker(kOwner).firstArg, 0);
    Restart(/*modelsUpdatedAt=*/std::time(nullptr));
    ASSERT_TRUE(WakeUp(kOwner));
    ASSERT_EQ(State(), kStable);
  }

  // A start long after the enrolment. The history is changed while no engine holds it.
  void Restart(int64_t modelsUpdatedAt) {
    host_.ReplaceEngine();
    Json::Value history = host_.History();
    history["EnrollTime"] = 1;
    history["UPDATA_MODEL_TIME"] = modelsUpdatedAt;
    WriteFile(host_.Stored("zun_history_info.dat"), history.toStyledString());
    ASSERT_EQ(host_.Init(), 0);
    host_.SetParameter(R"({"set_sensibility": 3})");
  }

  // The engine announces no change of state, so the one that its timer brings is polled for.
  void ReachChanging() {
    Restart(/*modelsUpdatedAt=*/1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (State() != kChanging) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void ReachRevising() {
    ASSERT_NO_FATAL_FAILURE(ReachChanging());
    ASSERT_FALSE(WakeUp(kChangedOwner, kSure));
    ASSERT_EQ(State(), kRevising);
  }

  // Whether a fresh take is accepted. With a `learnRequest` the host then asks for learning.
  bool WakeUp(int speaker, const char* learnRequest = nullptr) {
    const bool accepted = host_.Verify(Utterance(speaker, nextTake_++)).accepted;
    host_.Engine().HandleWakeupResult();
    if (learnRequest != nullptr) host_.Learn(learnRequest);
    return accepted;
  }

  std::string State() {
    return ParseJson(host_.Engine().GetParameter("zun_maintenance_info"))["StateTo"].asString();
  }

  // The learned x-vector models and kept recordings, inside the cache or outside it.
  std::vector<std::string> Stored(const char* extension, bool inCache) const {
    std::vector<std::string> names = ListFiles(host_.Stored("autolearn/ivector"));
    std::ranges::copy(tee_.Models(), std::back_inserter(names));
    std::erase_if(names, [&](const std::string& name) {
      return !name.ends_with(extension) || name.ends_with("enroll_model.pb") ||
             (name.find("cache/") != std::string::npos) != inCache;
    });
    return names;
  }
  std::vector<std::string> Templates() const { return Stored(".pb", false); }
  std::vector<std::string> Backups() const { return Stored(".pcm", false); }
  std::vector<std::string> Cache() const { return Stored("", true); }

  const bool inTa_ = std::get<1>(GetParam());
  const TempDir trustedStorage_;
  Sim::TeeControl tee_{trustedStorage_.Path()};
  Host host_{std::get<0>(GetParam()).scorer, kCommon};
  int nextTake_ = 10;
};

TEST_P(ChangingVoiceTest, AConfirmedVoiceIsPromotedAndStaysLearned) {
  // While the models are stable, a doubtful utterance leaves no trace.
  EXPECT_FALSE(WakeUp(kChangedOwner, kSure));
  EXPECT_THAT(Cache(), IsEmpty());
  EXPECT_EQ(State(), kStable);

  ASSERT_NO_FATAL_FAILURE(ReachRevising());
  EXPECT_THAT(Stored(".pb", true), SizeIs(1));

  // On probation the voice passes. Neither another voice nor an unsure recognition confirms it.
  EXPECT_FALSE(WakeUp(kStranger, kSure));
  EXPECT_TRUE(WakeUp(kChangedOwner, kUnsure));
  EXPECT_EQ(State(), kRevising);
  EXPECT_THAT(Templates(), IsEmpty());
  EXPECT_THAT(Backups(), IsEmpty());

  EXPECT_TRUE(WakeUp(kChangedOwner, kSure));
  EXPECT_EQ(State(), kStable);
  EXPECT_THAT(Cache(), IsEmpty());
  EXPECT_THAT(Backups(), SizeIs(1));

  const auto expectLearned = [this](const char* when) {
    EXPECT_THAT(Templates(), SizeIs(1)) << when;
    EXPECT_TRUE(WakeUp(kChangedOwner)) << when;
    EXPECT_TRUE(WakeUp(kOwner)) << when;
    EXPECT_FALSE(WakeUp(kStranger)) << when;
  };
  expectLearned("after the promotion");
  Restart(std::time(nullptr));
  expectLearned("after a restart");
  const std::vector<std::string> promoted = Templates();
  host_.Learn(R"({"set_relearn": 1})");
  EXPECT_NE(Templates(), promoted);
  expectLearned("after a re-learning");
}

TEST_P(ChangingVoiceTest, AVoiceThatIsNotConfirmedIsForgotten) {
  const auto expectForgotten = [this](const char* when) {
    EXPECT_THAT(Cache(), IsEmpty()) << when;
    EXPECT_THAT(Templates(), IsEmpty()) << when;
    EXPECT_THAT(Backups(), IsEmpty()) << when;
    EXPECT_FALSE(WakeUp(kChangedOwner)) << when;
    EXPECT_TRUE(WakeUp(kOwner)) << when;
  };

  ASSERT_NO_FATAL_FAILURE(ReachRevising());
  EXPECT_TRUE(WakeUp(kOwner, kSure));
  EXPECT_EQ(State(), kStable);
  expectForgotten("when the enrolled voice is back");

  ASSERT_NO_FATAL_FAILURE(ReachRevising());
  Restart(std::time(nullptr));
  expectForgotten("after a restart");

  ASSERT_NO_FATAL_FAILURE(ReachRevising());
  ASSERT_EQ(host_.EnrollSpeaker(kOwner).firstArg, 0);
  expectForgotten("after a new enrolment");
}

// A cache model that the trusted application could not remove stays there, but is no longer
// listed: a later probation neither scores nor promotes it.
TEST_P(ChangingVoiceTest, ACacheModelThatCouldNotBeRemovedIsDiscardedAllTheSame) {
  host_.Models().Override({{"AutoLearnerConfig.Xvector.CacheModelConfigNum", "2"}});
  ASSERT_NO_FATAL_FAILURE(ReachRevising());
  tee_.Fail(Sim::TeeCall::kRemove);
  EXPECT_TRUE(WakeUp(kOwner, kSure));
  EXPECT_EQ(State(), kStable);

  ASSERT_NO_FATAL_FAILURE(ReachChanging());
  ASSERT_FALSE(WakeUp(kStranger, kSure));
  ASSERT_EQ(State(), kRevising);
  EXPECT_FALSE(WakeUp(kChangedOwner, kSure));
  EXPECT_FALSE(WakeUp(kChangedOwner, kSure));
  EXPECT_THAT(Templates(), IsEmpty());
}

std::string NameOf(const testing::TestParamInfo<ChangingVoiceTest::ParamType>& instance) {
  return std::string(std::get<0>(instance.param).name) +
         (std::get<1>(instance.param) ? "Trusted" : "Files");
}

INSTANTIATE_TEST_SUITE_P(EveryRoute, ChangingVoiceTest,
                         testing::Combine(testing::ValuesIn(kRoutes), testing::Bool()), NameOf);

// Under this strategy the average of all models decides, in whatever state.
using AveragedVoicesTest = ChangingVoiceTest;

TEST_P(AveragedVoicesTest, ADiscardedCacheModelNoLongerCounts) {
  host_.Models().Override({{"AutoLearnerConfig.Xvector.ScoreStrategy", "1"}});
  ASSERT_NO_FATAL_FAILURE(ReachRevising());
  WakeUp(kOwner, kSure);
  ASSERT_THAT(Cache(), IsEmpty());

  EXPECT_TRUE(WakeUp(kOwner));
  EXPECT_EQ(host_.Statistic(1, "LearnModelScore").value(), host_.Statistic(1, "EnrollModelScore"));
}

INSTANTIATE_TEST_SUITE_P(OneRoute, AveragedVoicesTest,
                         testing::Combine(testing::Values(kRoutes[0]), testing::Bool()), NameOf);

}  // namespace
}  // namespace Tonmerk::Testing
