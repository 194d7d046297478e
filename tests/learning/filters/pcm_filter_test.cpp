#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "learning/filters/pcm_filter_factory.h"
#include "learning/filters/redundancy.h"
#include "state/zun_state_manager.h"
#include "support/files.h"
#include "support/key_store_listener.h"
#include "support/log_capture.h"
#include "utils/meta_keys.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;
using testing::ElementsAre;
using testing::IsEmpty;
using Testing::ListFiles;
using testing::SizeIs;

constexpr LearnModelType kTemplate = LEARN_MODEL_TYPE_TEMPLATE;
constexpr LearnModelType kHighAlg = LEARN_MODEL_TYPE_HIGH_ALG;
constexpr LearnModelType kHighAsr = LEARN_MODEL_TYPE_HIGH_ASR;
constexpr LearnModelType kCache = LEARN_MODEL_TYPE_CACHE;
constexpr std::optional<LearnModelType> kRefused;

constexpr ZunState kStable = ZUN_STATE_LONG_STABLE_NORMAL;
constexpr ZunState kChanging = ZUN_STATE_LONG_CHANGING_NORMAL;

VerificationInfo Enrolled(float score) { return {ENROLL_MODEL_NAME, score}; }

VerificationInfo Learned(float score, std::vector<float> templateScores = {}) {
  VerificationInfo result(LEARN_MODEL_NAME, score);
  result.templateScores = std::move(templateScores);
  return result;
}

VerificationInfo ByKind(std::vector<float> highAlg, std::vector<float> highAsr) {
  VerificationInfo result(LEARN_MODEL_NAME, 0.0F);
  result.scoresByType = {{kHighAlg, highAlg}, {kHighAsr, highAsr}, {kCache, {1000.0F}}};
  return result;
}

class PcmFilterTest : public testing::Test {
 protected:
  PcmFilterTest() {
    std::filesystem::create_directories(dir_ / "zun");
    config_.snrThresholdForPcmFilter = 5;
    config_.farFieldEnergyThreshold = 50;
    config_.testPcmOnOriModelThreshold = 10;
    config_.testPcmOnCurModelThreshold = 20;
    config_.testPcmOnCurModelUpperLimit = 40;
    config_.modelRedundanceRatio = 0.5F;
    config_.modelRedundanceRatioThreshold = 60;
    config_.specialHighScoreThreshold = 50;
    config_.specialHighScoreNum = 2;
    config_.testPcmUpdateDuration = 30;
    config_.highPcmConfigNumForTrain = 1;
    config_.lowPcmConfigNumForTrain = 1;
  }
  ~PcmFilterTest() override { HistoryInfoMgr::ReleaseSelf(dir_.Path()); }

  // A new filter on empty directories.
  void Start(PcmFilterStrategy strategy) {
    std::filesystem::remove_all(root_);
    MakeDirs(paths_);
    config_.pcmFilterStrategy = strategy;
    filter_ = PcmFilterFactory::CreatePcmFilter(config_, stateManager_);
    filter_->Init(config_, paths_, dir_.Path(), root_);
  }

  static void MakeDirs(const TrainPcmPathInfo& paths) {
    for (const std::string& dir :
         {paths.trainHighDir, paths.trainLowDir, paths.testDir, paths.cacheTrainHighDir,
          paths.cacheTrainLowDir, paths.pcmHighAlgDir, paths.pcmHighAsrDir}) {
      std::filesystem::create_directories(dir);
    }
  }

  void Enter(const ZunState& state, int32_t sensibility) {
    filter_->UpdateState(filter_->GetZunId(), state, state);
    IPcmFilter::MediaMeta meta;
    meta.SetInt32(MetaKey::kSensibility, sensibility);
    filter_->SetParameter(meta);
  }

  // The kind of model for which the utterance was kept.
  std::optional<LearnModelType> Offer(const VerificationList& results, bool highConfidence = false,
                                      PcmAttributeType attribute = PCM_ATTRIBUTE_NORMAL) {
    utterance_.highConfidence = highConfidence;
    LearnModelType kind = kTemplate;
    ExtraInfo extra;
    extra.pcmAttributeType = attribute;
    const ErrorCode result = filter_->UpdatePcm(utterance_, results, kind, extra);
    if (result == ERROR_CODE_SUCCESS) return kind;
    EXPECT_EQ(result, ERROR_CODE_PCM_REJECTED);
    return kRefused;
  }

  // The directory of each recording.
  std::vector<std::string> Kept() const {
    std::vector<std::string> dirs = ListFiles(root_);
    for (std::string& path : dirs) path.erase(path.rfind('/'));
    return dirs;
  }

  std::shared_ptr<HistoryInfoMgr> History() const { return HistoryInfoMgr::GetInst(dir_.Path()); }
  std::string Statistic(AlgType type, const char* key) const {
    return History()->ReadAlgStr(PELMOR_LEARN_INFO, type, key);
  }

  Testing::TempDir dir_;
  const std::string root_ = dir_ / "learner/";
  const TrainPcmPathInfo paths_ = TrainPcmPathInfo::Below(root_);
  AutoLearnerConfig config_;
  PcmBufferInfo utterance_ = [] {
    PcmBufferInfo info;
    info.pcm.reset(new int16_t[2]{0x6261, 0x6463});
    info.sampleCount = 2;
    info.snr = 20;
    info.energy = 70;
    return info;
  }();
  std::shared_ptr<ZunStateManager> stateManager_;
  std::shared_ptr<IPcmFilter> filter_;
};

TEST(Redundancy, AsksWhetherAShareOfTheModelsScoresAboveTheThreshold) {
  const struct {
    std::vector<float> scores;
    float ratio;
    bool redundant;
  } cases[] = {
      {{1, 9, 2}, 0.5F, true},      {{1, 9, 2}, 0.7F, false},  {{8, 9, 2}, 0.7F, true},
      {{8, 9, 5}, 1.0F, false},     {{9}, 1.0F, false},        {{9, 9}, 0.4F, false},
      {{9, 9}, 1.5F, false},        {{9, 9}, -0.5F, false},    {{9, 9}, NAN, false},
      {{INFINITY, 1}, 0.5F, false}, {{9, NAN, 1}, 0.5F, true},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(IsModelNumExceedThreshold(row.scores, row.ratio, 5), row.redundant)
        << testing::PrintToString(row.scores) << " " << row.ratio;
  }
}

TEST_F(PcmFilterTest, EachStrategyHasItsScoreRule) {
  const struct {
    const char* what;
    VerificationList results;
    std::vector<int> keptBy;
  } cases[] = {
      {"both windows", {Enrolled(15), Learned(25)}, {0, 1, 2}},
      {"on the enrolment's lower limit", {Enrolled(10), Learned(25)}, {1, 2}},
      {"on the learned model's lower limit", {Enrolled(15), Learned(20)}, {1, 2}},
      {"on the upper limit", {Enrolled(40), Learned(40)}, {2}},
      {"no learned model, inside", {Enrolled(15)}, {0, 1, 2}},
      {"no learned model, outside", {Enrolled(5)}, {2}},
      {"no enrolment", {Learned(25)}, {1, 2}},
      {"redundant", {Enrolled(15), Learned(25, {1, 61})}, {1}},
      {"two templates too high", {Enrolled(15), Learned(25, {51, 51})}, {0, 1}},
      {"one template too high", {Enrolled(15), Learned(25, {51, 50})}, {0, 1, 2}},
      {"an unknown model", {Enrolled(15), {"other.pb", 25}}, {}},
      {"no scores", {Enrolled(kNoScore), Learned(NAN)}, {}},
      {"no results", {}, {}},
  };
  for (const auto& row : cases) {
    std::vector<int> keptBy;
    for (int strategy = 0; strategy <= PCM_FILTER_STRATEGY_XVECTOR; ++strategy) {
      Start(static_cast<PcmFilterStrategy>(strategy));
      const bool kept = Offer(row.results).has_value();
      EXPECT_THAT(Kept(), SizeIs(kept ? 1 : 0)) << row.what;
      if (kept) keptBy.push_back(strategy);
    }
    EXPECT_EQ(keptBy, row.keptBy) << row.what;
  }

  config_.pcmFilterStrategy = static_cast<PcmFilterStrategy>(5);
  EXPECT_EQ(PcmFilterFactory::CreatePcmFilter(config_, nullptr), nullptr);
}

TEST_F(PcmFilterTest, NoisyUtterancesAreRefused) {
  config_.enableModelCfg.highAlg = true;
  config_.highAlgRedundanceScoreThreshold = 100;
  for (const auto strategy : {PCM_FILTER_STRATEGY_ENROLL_OR_LEARN, PCM_FILTER_STRATEGY_XVECTOR,
                              PCM_FILTER_STRATEGY_NSS}) {
    Start(strategy);
    for (const float snr : {NAN, 5.0F, 5.5F}) {
      utterance_.snr = snr;
      EXPECT_EQ(Offer({Enrolled(15)}).has_value(), snr > 5) << strategy << " " << snr;
    }
  }
}

TEST_F(PcmFilterTest, GathersTestRecordingsFirstAndKeepsThemThroughATraining) {
  config_.pcmConfigNumForVerify = 1;
  Start(PCM_FILTER_STRATEGY_ENROLL_AND_LEARN);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Offer({Enrolled(15)}));
  EXPECT_THAT(Kept(), ElementsAre("train_low"));

  // The energies of the two recordings that fell out went with them.
  const std::string name = ListFiles(paths_.trainLowDir).at(0);
  EXPECT_THAT(History()->GetNode(ENERGY).getMemberNames(), ElementsAre(ENERGY_PREFIX + name));
  EXPECT_EQ(History()->ReadEnergy(ENERGY_PREFIX + name), 70);
  EXPECT_EQ(Statistic(ALG_TYPE_GMM, TRAIN_PCM_UPDATE_TIME) + ".pcm", name);
  EXPECT_EQ(Testing::ReadFile(paths_.trainLowDir + name), "abcd");

  ASSERT_TRUE(Offer({Enrolled(15)}, true));
  EXPECT_FALSE(filter_->IsPcmsFull(kTemplate));
  ASSERT_TRUE(Offer({Enrolled(15)}, true));
  EXPECT_THAT(Kept(), ElementsAre("test", "train_high", "train_low"));
  EXPECT_TRUE(filter_->IsPcmsFull(kTemplate));
  for (const char* key : {TEST_PCM_NUM, TRAIN_HIGH_PCM_NUM, TRAIN_LOW_PCM_NUM}) {
    EXPECT_EQ(Statistic(ALG_TYPE_GMM, key), "1") << key;
  }

  filter_->ClearTrainDir(kTemplate);
  EXPECT_THAT(Kept(), ElementsAre("test"));

  // What was deleted behind the filter's back no longer counts.
  std::filesystem::remove_all(root_);
  MakeDirs(paths_);
  Testing::WriteFile(paths_.trainHighDir + "202001010000001.pcm", "ab");
  ASSERT_TRUE(Offer({Enrolled(15)}));
  EXPECT_FALSE(filter_->IsPcmsFull(kTemplate));
}

TEST_F(PcmFilterTest, AnExpiredTestRecordingMakesRoom) {
  config_.pcmConfigNumForVerify = 1;
  // 49,711 days are just over 2^32 seconds.
  for (const uint32_t days : {30U, 49711U}) {
    config_.testPcmUpdateDuration = days;
    Start(PCM_FILTER_STRATEGY_ENROLL_AND_LEARN);
    const std::string old = paths_.testDir + "202001010000001.pcm";
    Testing::WriteFile(old, "ab");
    ASSERT_TRUE(Offer({Enrolled(15)}, true));
    EXPECT_EQ(std::filesystem::exists(old), days != 30);
    EXPECT_THAT(ListFiles(paths_.testDir), SizeIs(1));
  }
}

TEST_F(PcmFilterTest, AnEncryptedRecordingIsStoredSealedOrNotAtAll) {
  const Testing::ScopedKeyStore keyStore;
  config_.enablePcmEncrypt = true;
  config_.pcmConfigNumForVerify = 1;
  config_.enableModelCfg.highAlg = true;
  config_.highAlgPcmQueueSize = 1;
  config_.highAlgRedundanceScoreThreshold = 100;
  const struct {
    PcmFilterStrategy strategy;
    bool highConfidence;
    PcmAttributeType attribute;
  } ways[] = {{PCM_FILTER_STRATEGY_ENROLL_AND_LEARN, true, PCM_ATTRIBUTE_NORMAL},
              {PCM_FILTER_STRATEGY_XVECTOR, false, PCM_ATTRIBUTE_NORMAL},
              {PCM_FILTER_STRATEGY_XVECTOR, false, PCM_ATTRIBUTE_CACHE},
              {PCM_FILTER_STRATEGY_NSS, false, PCM_ATTRIBUTE_NORMAL}};
  for (const auto& way : ways) {
    Start(way.strategy);
    Enter(kChanging, 2);
    keyStore.Listener().FailEvery();
    EXPECT_FALSE(Offer({Enrolled(15)}, way.highConfidence, way.attribute));
    EXPECT_THAT(Kept(), IsEmpty());
    keyStore.Listener().Heal();
    ASSERT_TRUE(Offer({Enrolled(15)}, way.highConfidence, way.attribute));
    EXPECT_EQ(Testing::ReadFile(root_ + ListFiles(root_).at(0)),
              Testing::TestKeyStoreListener::Seal("abcd"));
  }
}

TEST_F(PcmFilterTest, DoubtfulUtterancesServeOnlyTheCacheOfAChangingVoice) {
  constexpr float kFar = 49;
  constexpr float kNear = 50;
  const struct {
    float energy;
    PcmAttributeType attribute;
    ZunState state;
    int32_t sensibility;
    std::optional<LearnModelType> kind;
  } cases[] = {
      {kNear, PCM_ATTRIBUTE_NORMAL, kChanging, 2, kTemplate},
      {kFar, PCM_ATTRIBUTE_NORMAL, kChanging, 2, kCache},
      {kNear, PCM_ATTRIBUTE_CACHE, kChanging, 3, kCache},
      {kFar, PCM_ATTRIBUTE_CACHE, kChanging, 2, kRefused},
      {kNear, PCM_ATTRIBUTE_REJECT, kChanging, 2, kRefused},
      {kFar, PCM_ATTRIBUTE_NORMAL, kChanging, 1, kRefused},
      {kFar, PCM_ATTRIBUTE_NORMAL, kStable, 2, kRefused},
      {kFar, PCM_ATTRIBUTE_NORMAL, {L1_STATE_SHORT_TERM, L2_STATE_CHANGING}, 2, kRefused},
  };
  for (const auto& row : cases) {
    Start(PCM_FILTER_STRATEGY_XVECTOR);
    Enter(row.state, row.sensibility);
    utterance_.energy = row.energy;
    EXPECT_EQ(Offer({Enrolled(15)}, false, row.attribute), row.kind) << &row - cases;
    EXPECT_EQ(filter_->IsPcmsFull(kCache), row.kind == kCache) << &row - cases;
  }

  Enter(kChanging, 2);
  utterance_.energy = kNear;
  Offer({Enrolled(15)});
  for (const bool high : {true, true, false}) Offer({Enrolled(15)}, high, PCM_ATTRIBUTE_CACHE);
  EXPECT_THAT(Kept(), ElementsAre("cache/train_high", "cache/train_low", "train_low"));
  EXPECT_EQ(Statistic(ALG_TYPE_XVECTOR, TRAIN_HIGH_CACHE_PCM_NUM), "1");
  EXPECT_TRUE(History()->GetNode(ENERGY).isNull());
  filter_->ClearTrainDir(kCache);
  EXPECT_THAT(Kept(), ElementsAre("train_low"));
}

TEST_F(PcmFilterTest, TheRvectorFilterFollowsTheUserAndHasNoGate) {
  Start(PCM_FILTER_STRATEGY_RVECTOR);
  utterance_.snr = 0;
  EXPECT_TRUE(Offer({}));
  EXPECT_THAT(Kept(), IsEmpty());

  for (const std::string user : {"ann", "bob", "ann"}) {
    MakeDirs(TrainPcmPathInfo::Below(root_ + user + "/ti/"));
    IPcmFilter::MediaMeta meta;
    meta.SetString(MetaKey::kUserTextDir, "/" + user + "/ti/");
    filter_->SetParameter(meta);
    EXPECT_EQ(Offer({}, true), kTemplate);
    EXPECT_EQ(filter_->IsPcmsFull(kTemplate), Kept().size() == 3);
  }
  EXPECT_THAT(Kept(), ElementsAre("ann/ti/train_high", "ann/ti/train_high", "bob/ti/train_high"));
}

class NssFilterTest : public PcmFilterTest {
 protected:
  NssFilterTest() {
    config_.enableModelCfg = {true, true, true};
    config_.highAlgScoreThreshold = 30;
    config_.highAlgRedundanceScoreThreshold = 50;
    config_.highAlgModelNumThreshold = 60;
    config_.highAlgModelRedundanceRatio = 0.5F;
    config_.highAlgPcmQueueSize = 2;
    config_.highAsrScoreThreshold = 20;
    config_.highAsrRedundanceScoreThreshold = 28;
    config_.highAsrModelNumThreshold = 70;
    config_.highAsrModelRedundanceRatio = 1;
    config_.highAsrPcmQueueSize = 1;
    config_.lowScoreThreshold = -10;
  }
};

TEST_F(NssFilterTest, TheFirstHandlerThatKnowsAnUtteranceDecides) {
  const struct {
    const char* what;
    VerificationList results;
    bool highConfidence;
    std::optional<LearnModelType> kind;
  } cases[] = {
      {"high on the enrolment", {Enrolled(31), ByKind({}, {})}, true, kHighAlg},
      {"high on its own kind", {Enrolled(0), ByKind({29, 33}, {})}, false, kHighAlg},
      {"high but for a failure", {Enrolled(0), ByKind({-65535, 40}, {})}, false, kCache},
      {"high on the lesser kind alone", {Enrolled(0), ByKind({}, {65})}, true, kHighAsr},
      {"recognised", {Enrolled(21)}, true, kHighAsr},
      {"not recognised", {Enrolled(30)}, false, kCache},
      {"on the second threshold", {Enrolled(20)}, true, kCache},
      {"too like the enrolment", {Enrolled(51)}, false, kRefused},
      {"too like the enrolment for the second", {Enrolled(29)}, true, kRefused},
      {"covered by half of its kind", {Enrolled(21), ByKind({61, 10}, {})}, true, kRefused},
      {"covered by half of the second", {Enrolled(0), ByKind({}, {71, 10})}, true, kHighAsr},
      {"covered by all of the second", {Enrolled(0), ByKind({}, {71, 71})}, true, kRefused},
      {"vouched for by the cache alone", {Enrolled(-10), ByKind({}, {})}, true, kRefused},
      {"low, with nothing learned", {Enrolled(-40)}, true, kRefused},
      {"no score", {Enrolled(INFINITY)}, true, kRefused},
      {"no results", {}, true, kRefused},
      {"an unknown model", {Enrolled(31), {"other.pb", 31}}, true, kRefused},
  };
  for (const auto& row : cases) {
    Start(PCM_FILTER_STRATEGY_NSS);
    Enter(kChanging, 3);
    EXPECT_EQ(Offer(row.results, row.highConfidence), row.kind) << row.what;
    EXPECT_THAT(Kept(), SizeIs(row.kind ? 1 : 0)) << row.what;
  }

  Enter(kChanging, 2);
  EXPECT_EQ(Offer({Enrolled(0)}), kRefused);
  Enter(kStable, 3);
  EXPECT_EQ(Offer({Enrolled(0)}), kRefused);
}

TEST_F(NssFilterTest, EachKindIsGatheredAndClearedApart) {
  Start(PCM_FILTER_STRATEGY_NSS);
  Enter(kChanging, 3);
  for (const float score : {31.0F, 21.0F, 21.0F, 0.0F}) ASSERT_TRUE(Offer({Enrolled(score)}, true));
  EXPECT_THAT(Kept(), ElementsAre("cache/train_low", "pcm/high_alg", "pcm/high_asr"));
  EXPECT_FALSE(filter_->IsPcmsFull(kHighAlg));
  EXPECT_TRUE(filter_->IsPcmsFull(kHighAsr));
  EXPECT_TRUE(filter_->IsPcmsFull(kCache));
  EXPECT_FALSE(filter_->IsPcmsFull(kTemplate));
  for (const char* key : {ALG_PCM_NUM, ASR_PCM_NUM, TRAIN_LOW_CACHE_PCM_NUM}) {
    EXPECT_EQ(Statistic(ALG_TYPE_XVECTOR, key), "1") << key;
  }
  filter_->ClearTrainDir(kHighAsr);
  filter_->ClearTrainDir(kTemplate);
  EXPECT_THAT(Kept(), ElementsAre("cache/train_low", "pcm/high_alg"));

  // A recording that cannot be saved is not handed down to a lesser kind.
  std::filesystem::remove_all(paths_.pcmHighAlgDir);
  EXPECT_EQ(Offer({Enrolled(31)}), kRefused);

  config_.enableModelCfg.highAlg = false;
  Start(PCM_FILTER_STRATEGY_NSS);
  EXPECT_EQ(Offer({Enrolled(0), ByKind({31}, {})}, true), kHighAsr);
}

TEST_F(NssFilterTest, ARedundantUtteranceIsReportedToTheStateMachine) {
  stateManager_ = std::make_shared<ZunStateManager>([] { return int64_t{1000}; });
  Start(PCM_FILTER_STRATEGY_NSS);
  History()->WriteStr(ZUN_INFO, ZUN_L1_CURRENT_STATE, "1");
  History()->WriteLong(UPDATA_MODEL_TIME, 1000);
  stateManager_->AddZunStateInfo(filter_->GetZunId(), StateConfig(), "text");
  stateManager_->Attach(filter_);
  Enter(kChanging, 3);

  EXPECT_EQ(Offer({Enrolled(31)}), kHighAlg);
  EXPECT_EQ(filter_->CurrentState(), kChanging);
  // The event comes back to the filter on this very thread.
  const Testing::LogCapture log;
  EXPECT_EQ(Offer({Enrolled(51)}), kRefused);
  EXPECT_TRUE(log.Contains("zun handle event 7"));
  EXPECT_EQ(filter_->CurrentState(), kStable);
  stateManager_->Detach(filter_);
}

}  // namespace
}  // namespace Tonmerk::Zun
