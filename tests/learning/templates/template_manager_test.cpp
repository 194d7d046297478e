/*
 * Runs one set of tests on the template manager twice, with the models kept as files and with the
 * models kept in the simulated trusted application. A test stores models through the manager, each
 * filled with a single recognisable value, then reads the sets back directly from the storage, so
 * the manager's own view is never taken for proof. States are either handed to the manager or come
 * from a real state machine with a clock that the test moves. A changed configuration takes effect
 * only when the test starts a new manager, which finds the data directory as the previous one left
 * it.
 */
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/tee/i_zun_ca.h"
#include "config/config_parser.h"
#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "device/tee/tee_control.h"
#include "embedding/xvector/ta_model_lists.h"
#include "embedding/xvector/xvector_ca_model.h"
#include "learning/templates/template_manager_factory.h"
#include "state/zun_state_manager.h"
#include "support/faulty_file_system.h"
#include "support/files.h"
#include "support/model_dir.h"
#include "utils/meta_keys.h"
#include "utils/string_util.h"
#include "utils/time_util.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;
using Sim::TeeCall;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;
using testing::UnorderedElementsAre;

constexpr LearnModelType kTemplate = LEARN_MODEL_TYPE_TEMPLATE;
constexpr LearnModelType kHighAlg = LEARN_MODEL_TYPE_HIGH_ALG;
constexpr LearnModelType kHighAsr = LEARN_MODEL_TYPE_HIGH_ASR;
constexpr LearnModelType kCache = LEARN_MODEL_TYPE_CACHE;

constexpr ZunState kRevising = ZUN_STATE_LONG_REVISING_NORMAL;

// By LearnModelType.
constexpr const char* kDirs[] = {nullptr, IVECTOR_TEMPLATE_DIR, IVECTOR_TEMPLATE_HIGH_ALG_DIR,
                                 IVECTOR_TEMPLATE_HIGH_ASR_DIR, IVECTOR_CACHE_TEMPLATE_DIR};
// Both tables are indexed by the kind of model, in the order template, high_alg, high_asr, cache,
// with nothing at index 0. They have to follow the order of the enumeration.
constexpr const char* kLists[] = {nullptr, TEMPLATE_MODEL_PATH, HIGH_ALG_MODEL_PATH,
                                  HIGH_ASR_MODEL_PATH, TEMPLATE_CACHE_MODEL_PATH};

// The parameter says whether the models lie in the trusted application. Each model is known by the
// one value that fills its embedding.
class TemplateManagerTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The NSS sets lie among the templates, and stay there when the strategy changes.
    for (const char* dir :
         {IVECTOR_TEMPLATE_HIGH_ALG_DIR, IVECTOR_TEMPLATE_HIGH_ASR_DIR, IVECTOR_CACHE_TEMPLATE_DIR,
          IVECTOR_CACHE_TRAIN_HIGH_DIR, IVECTOR_CACHE_TRAIN_LOW_DIR}) {
      std::filesystem::create_directories(dataDir_ + dir);
    }
    history_ = HistoryInfoMgr::GetInst(dataDir_);
    dim_ = ConfigParser(models_.Path(), dataDir_).GetXvectorModelConfig("text")->EmbeddingDim();
    // The session needs the context, so the context comes first here and goes last in TearDown.
    ASSERT_EQ(ca_.InitializeContext(""), ERROR_CODE_SUCCESS);
    ASSERT_EQ(ca_.OpenContextSession(), ERROR_CODE_SUCCESS);

    config_.scoreStrategy = SCORE_STRATEGY_MAX;
    config_.pcmFilterStrategy = PCM_FILTER_STRATEGY_XVECTOR;
    // The capacities differ between some sets, so that a test can tell which limit was applied.
    // Tests that change any of these values call Start again.
    config_.modelConfigNum = 3;
    config_.cacheModelConfigNum = 2;
    config_.highAlgTemplateQueueSize = 1;
    config_.highAsrTemplateQueueSize = 2;
    // Both limits are exclusive: a cache average of 30 is not enough for promotion, and a
    // verification score of 50 is not yet beyond doubt.
    config_.cacheModelThreshold = 30;
    config_.mostLikelySpeakerUpperLimit = 50;
    Start();
  }

  void TearDown() override {
    ca_.CloseContextSession();
    ca_.FinalizeContext();
    HistoryInfoMgr::ReleaseSelf(dataDir_);
  }

  // Acts as a restart: the new manager reads the current configuration and meets the models and
  // lists already stored. The state manager is null unless FollowStateMachine has made one.
  void Start() {
    manager_ = TemplateManagerFactory::CreateTemplateManager(GetParam(), stateManager_);
    ASSERT_EQ(manager_->Init(models_.Path(), dataDir_, config_, "text"), ERROR_CODE_SUCCESS);
  }

  void Enter(const ZunState& state) { manager_->UpdateState(ZunId(dataDir_), state, state); }

  // Named as if made long ago, and the later the higher `value` is.
  ErrorCode Save(LearnModelType kind, int value, const std::string& stamp = "20200101000000") {
    // Both branches become a pointer to the plain model type, so the rest of the method is the
    // same for both storages.
    const auto model =
        GetParam() ? std::make_shared<XvectorCaModel>() : std::make_shared<XvectorModel>();
    // Value 8 gives 202001010000008.pb. The names sort by value only while the values have a
    // single digit.
    model->name = stamp + std::to_string(value) + ".pb";
    model->expectedDim = dim_;
    model->embedding.assign(dim_, static_cast<float>(value));
    return manager_->SaveLearnModel(*model, kind);
  }

  // A set as the scorer would find it.
  std::vector<float> Set(LearnModelType kind) const {
    std::vector<float> values;
    if (GetParam()) {
      // In the application, what counts is the list in the history, not what is stored. A listed
      // name without a model makes value() throw and so fails the test.
      const std::string list = ReadTaModelList(*history_, kLists[kind]);
      for (const std::string& path : Speech::Utils::StringUtil::Split(list, "#")) {
        values.push_back(ca_.XvectorLoadModel(path, dim_).value().at(0).back());
      }
      return values;
    }
    const std::string dir = dataDir_ + kDirs[kind];
    for (const std::string& name : Testing::ListFiles(dir)) {
      XvectorModel model;
      model.expectedDim = dim_;
      // The NSS sets lie in folders below the templates, so their files appear in this listing
      // with a slash and do not belong to the set.
      if (name.find('/') != std::string::npos) continue;
      EXPECT_EQ(model.Load(dir + name), ERROR_CODE_SUCCESS);
      values.push_back(model.embedding.at(dim_ - 1));
    }
    return values;
  }

  // Of all kinds, listed or not.
  size_t StoredModels() const {
    // Also counts what Set cannot see, such as unlisted models or, with files, recordings. That is
    // how tests notice leftovers.
    return GetParam() ? tee_.Models().size()
                      : Testing::ListFiles(dataDir_ + "/zun/autolearn").size();
  }

  // Whether the utterance got the cache promoted.
  bool Verified(float score, const std::vector<float>& cacheScores, bool highConfidence = true,
                ErrorCode expected = ERROR_CODE_SUCCESS) {
    // Both models get the same score, and the cache scores go with the learned model, which is
    // last. The return code is checked here, so callers only have to judge the promotion.
    PcmBufferInfo utterance;
    utterance.highConfidence = highConfidence;
    VerificationList results{{ENROLL_MODEL_NAME, score}, {LEARN_MODEL_NAME, score}};
    results.back().cacheScores = cacheScores;
    ExtraInfo extra;
    EXPECT_EQ(manager_->SetVerificationInfo(utterance, results, extra), expected);
    return extra.cacheModelUpdated;
  }

  // Two models make the cache complete, since its configured capacity is 2.
  void FillCache() {
    ASSERT_EQ(Save(kCache, 7), ERROR_CODE_SUCCESS);
    ASSERT_EQ(Save(kCache, 8), ERROR_CODE_SUCCESS);
  }

  // Puts the manager under a real state machine, which it leaves in the changing state.
  void FollowStateMachine() {
    // The state manager has to exist before Start, which passes it to the new manager. The stored
    // state is written before the speaker is added, and the clock moves before the timers are
    // checked, as that check brings about the changing state. Tests that use this detach the
    // manager at their end.
    stateManager_ = std::make_shared<ZunStateManager>([this] { return now_.load(); });
    Start();
    history_->WriteStr(ZUN_INFO, ZUN_L1_CURRENT_STATE, "1");
    stateManager_->AddZunStateInfo(ZunId(dataDir_), StateConfig(), "text");
    stateManager_->Attach(manager_);
    now_ += 1000;
    stateManager_->CheckTimers();
    ASSERT_EQ(manager_->CurrentState(), ZUN_STATE_LONG_CHANGING_NORMAL);
  }
  void Post(ZunStateEventType type) { stateManager_->SetEvent({ZunId(dataDir_), type}); }

  Testing::ModelDir models_;
  Testing::TempDir dir_;
  const std::string dataDir_ = dir_ / "data";
  Sim::TeeControl tee_{dir_ / "tee"};
  IZunCa& ca_ = *ZunCaFactory::GetZunCa();
  std::shared_ptr<HistoryInfoMgr> history_;
  uint32_t dim_ = 0;
  AutoLearnerConfig config_;
  // Atomic, and declared before the state manager, whose clock callback reads it.
  std::atomic<int64_t> now_ = 1000;
  std::shared_ptr<ZunStateManager> stateManager_;
  std::shared_ptr<ITemplateManager> manager_;
};

std::string StorageName(const testing::TestParamInfo<bool>& info) {
  return info.param ? "Trusted" : "Files";
}

INSTANTIATE_TEST_SUITE_P(Storage, TemplateManagerTest, testing::Bool(), StorageName);

TEST_P(TemplateManagerTest, EachSetKeepsItsNewestModels) {
  config_.pcmFilterStrategy = PCM_FILTER_STRATEGY_NSS;
  Start();
  for (const LearnModelType kind : {kHighAlg, kHighAsr, kCache}) {
    for (int value = 1; value <= 3; ++value) ASSERT_EQ(Save(kind, value), ERROR_CODE_SUCCESS);
  }
  EXPECT_THAT(Set(kHighAlg), ElementsAre(3));
  EXPECT_THAT(Set(kHighAsr), ElementsAre(2, 3));
  EXPECT_THAT(Set(kCache), ElementsAre(2, 3));
  EXPECT_EQ(Save(LEARN_MODEL_TYPE_LEARN, 4), ERROR_CODE_FAILED);
  // One high_alg, two high_asr and two cache models: those pushed out are gone from the storage,
  // not just from the sets.
  EXPECT_EQ(StoredModels(), 5);

  // With a negative capacity a save reports success but changes nothing: the set still holds 3 and
  // not 4.
  config_.highAlgTemplateQueueSize = -1;
  Start();
  EXPECT_EQ(Save(kHighAlg, 4), ERROR_CODE_SUCCESS);
  EXPECT_THAT(Set(kHighAlg), ElementsAre(3));
}

TEST_P(TemplateManagerTest, ASetShrinksToALoweredCapacity) {
  for (int value = 1; value <= 4; ++value) ASSERT_EQ(Save(kTemplate, value), ERROR_CODE_SUCCESS);
  EXPECT_THAT(Set(kTemplate), ElementsAre(2, 3, 4));
  config_.modelConfigNum = 2;
  Start();
  // The set holds 2, 3 and 4 when the capacity drops to 2, so this one save has to remove two
  // models.
  ASSERT_EQ(Save(kTemplate, 5), ERROR_CODE_SUCCESS);
  EXPECT_THAT(Set(kTemplate), ElementsAre(4, 5));
  EXPECT_EQ(StoredModels(), 2);
}

TEST_P(TemplateManagerTest, AFailedSaveCostsNoModel) {
  for (int value = 1; value <= 3; ++value) ASSERT_EQ(Save(kTemplate, value), ERROR_CODE_SUCCESS);
  // Both kinds of fault are set, and the one that matters depends on the storage. The set is full,
  // so the oldest model may go only once the new one is stored.
  Testing::FaultyFileSystem disk(dataDir_);
  disk.FailEvery(Testing::FaultyFileSystem::kWrite);
  tee_.Fail(TeeCall::kSave);
  EXPECT_EQ(Save(kTemplate, 4), ERROR_CODE_FAILED);
  EXPECT_THAT(Set(kTemplate), ElementsAre(1, 2, 3));
}

TEST_P(TemplateManagerTest, OnlyAYoungTemplateHoldsLearningBack) {
  EXPECT_FALSE(manager_->IsTemplateUpdateFrequently(3600));
  Save(kTemplate, 1);
  EXPECT_FALSE(manager_->IsTemplateUpdateFrequently(3600));
  // The age comes from the time in the name, since the file itself has only just been written. The
  // model is years old, so only a huge interval still counts it as young.
  EXPECT_TRUE(manager_->IsTemplateUpdateFrequently(UINT32_MAX));
  Save(kTemplate, 2, Speech::Utils::TimeUtil::GetCurrTimeUs());
  EXPECT_TRUE(manager_->IsTemplateUpdateFrequently(3600));
  EXPECT_FALSE(manager_->IsTemplateUpdateFrequently(0));

  // Emptied as a re-learning does it.
  ASSERT_TRUE(RemoveAllTaModelLists(ca_, *history_));
  std::filesystem::remove_all(dataDir_ + IVECTOR_TEMPLATE_DIR);
  EXPECT_FALSE(manager_->IsTemplateUpdateFrequently(3600));
}

TEST_P(TemplateManagerTest, OnlyAConfirmedAndCompleteCacheIsPromoted) {
  Enter(kRevising);
  Save(kCache, 7);
  // One model of two is an incomplete cache, and its scores are answered with a failure even
  // though 40 is high enough.
  EXPECT_FALSE(Verified(0, {40}, true, ERROR_CODE_FAILED));
  Save(kCache, 8);
  EXPECT_FALSE(Verified(0, {}));
  // A failed model spoils the average: (40 - 65535) / 2 = -32747.5.
  EXPECT_FALSE(Verified(0, {40, kNoScore}));
  // The history shows what the cache scored, the failure included.
  EXPECT_EQ(history_->ReadAlgStr(PELMOR_LEARN_INFO, ALG_TYPE_XVECTOR, LEARN_CACHE_MODEL_SCORE),
            "-32747.50");
  EXPECT_FALSE(Verified(0, {40, 40}, false));
  // The average is exactly 30, which does not exceed the threshold. The 21 and 40 at the end of
  // the test average 30.5 and do.
  EXPECT_FALSE(Verified(0, {20, 40}));
  EXPECT_EQ(history_->ReadAlgStr(PELMOR_LEARN_INFO, ALG_TYPE_XVECTOR, LEARN_CACHE_MODEL_SCORE),
            "30.00");
  Enter(ZUN_STATE_LONG_REVISING_DISABLED_NORMAL);
  EXPECT_FALSE(Verified(0, {40, 40}));
  Enter(kRevising);

  // One model that cannot be read holds back the other too.
  const std::string file = dataDir_ + IVECTOR_CACHE_TEMPLATE_DIR + "202001010000008.pb";
  // The damaged file concerns the one storage and the failing load the other, so each run meets
  // one unreadable model.
  Testing::WriteFile(file, "damaged");
  tee_.FailNth(TeeCall::kLoad, 1);
  EXPECT_FALSE(Verified(0, {40, 40}, true, ERROR_CODE_FAILED));
  EXPECT_THAT(Set(kTemplate), IsEmpty());

  // The damaged file has to be replaced, while the application failed only one load and recovers
  // by itself.
  if (!GetParam()) Save(kCache, 8);
  EXPECT_TRUE(Verified(0, {21, 40}));
  EXPECT_THAT(Set(kTemplate), UnorderedElementsAre(7, 8));
  // Promotion copies the models; the cache keeps its own.
  EXPECT_THAT(Set(kCache), ElementsAre(7, 8));
}

TEST_P(TemplateManagerTest, UnderNssTheCacheJoinsTheHighConfidenceSetAtTheHighestSensibility) {
  config_.scoreStrategy = SCORE_STRATEGY_NSS;
  config_.pcmFilterStrategy = PCM_FILTER_STRATEGY_NSS;
  FollowStateMachine();
  FillCache();
  Post(ZUN_EVENT_CACHE_MODEL_SAVED);
  // The same score of 51 that discards the cache in
  // AMatchBeyondDoubtDiscardsTheCacheRatherThanPromotingIt changes nothing here: the state stays
  // revising and the cache is still there to be promoted once the sensibility is 3.
  EXPECT_FALSE(Verified(51, {40, 40}));
  EXPECT_EQ(manager_->CurrentState(), kRevising);

  ITemplateManager::MediaMeta meta;
  meta.SetInt32(MetaKey::kSensibility, 3);
  manager_->SetParameter(meta);
  EXPECT_TRUE(Verified(51, {40, 40}));
  EXPECT_THAT(Set(kHighAsr), UnorderedElementsAre(7, 8));
  EXPECT_THAT(Set(kTemplate), IsEmpty());
  stateManager_->Detach(manager_);
}

TEST_P(TemplateManagerTest, TheCacheEndsWithItsProbation) {
  // This strategy never scores the cache, which has to be cleared all the same.
  config_.scoreStrategy = SCORE_STRATEGY_LEARN_MODEL;
  Start();
  Save(kTemplate, 1);
  const std::string recording = dataDir_ + IVECTOR_CACHE_TRAIN_LOW_DIR + "1.pcm";
  // Refills the cache if the previous step emptied it, runs the step, and checks that the cache's
  // recordings share the fate of its models. The one template stored above always remains, so more
  // than one stored item means that the cache survived.
  const auto survives = [&](const auto& step) {
    if (Set(kCache).empty()) FillCache();
    Testing::WriteFile(recording, "ab");
    step();
    EXPECT_EQ(std::filesystem::exists(recording), !Set(kCache).empty());
    return StoredModels() > 1;
  };
  EXPECT_TRUE(survives([&] { Enter(ZUN_STATE_SHORT_STABLE_NORMAL); }));
  EXPECT_TRUE(survives([&] { Enter(kRevising); }));
  EXPECT_TRUE(survives([&] { Enter(ZUN_STATE_LONG_REVISING_DISABLED_NORMAL); }));
  EXPECT_FALSE(survives([&] { Enter(ZUN_STATE_LONG_CHANGING_NORMAL); }));
  EXPECT_FALSE(survives([&] { Enter(ZUN_STATE_LONG_STABLE_NORMAL); }));
  EXPECT_FALSE(survives([&] { Start(); }));
  EXPECT_THAT(Set(kTemplate), ElementsAre(1));

  // Most verifications bring such a state, and must not pay for it.
  const Testing::FaultyFileSystem disk(dataDir_);
  // The restart above has just emptied the cache, so entering the stable state again has nothing
  // to clear and must touch neither the disk nor the application.
  const int commands = tee_.Count(TeeCall::kCommand);
  Enter(ZUN_STATE_LONG_STABLE_NORMAL);
  EXPECT_THAT(disk.History(), IsEmpty());
  EXPECT_EQ(tee_.Count(TeeCall::kCommand), commands);
}

TEST_P(TemplateManagerTest, AMatchBeyondDoubtDiscardsTheCacheRatherThanPromotingIt) {
  FollowStateMachine();
  FillCache();
  Post(ZUN_EVENT_CACHE_MODEL_SAVED);
  // A score of 50 only reaches the limit, so the probation goes on.
  EXPECT_FALSE(Verified(50, {0, 0}));
  EXPECT_EQ(manager_->CurrentState(), kRevising);

  // Events from another thread reach the manager while it posts its own.
  std::jthread engine([this] {
    for (int i = 0; i < 100; ++i) Post(ZUN_EVENT_VERIFY_REQUEST);
  });
  // These cache scores average 40 and would be enough for a promotion. The first score of 51
  // discards the cache instead, and none of the later ones may bring it back.
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(Verified(51, {40, 40}));
  // Waits for the last event, so that the state and the storage are checked when nothing changes
  // them any more.
  engine.join();
  EXPECT_EQ(manager_->CurrentState(), ZUN_STATE_LONG_STABLE_NORMAL);
  EXPECT_EQ(StoredModels(), 0);
  stateManager_->Detach(manager_);
}

using TrustedTemplateManagerTest = TemplateManagerTest;
// The alias gives these tests a suite name of their own, so that they run with the trusted storage
// alone.
INSTANTIATE_TEST_SUITE_P(Storage, TrustedTemplateManagerTest, testing::Values(true), StorageName);

// A discarded cache is unlisted all the same, since whatever is listed is scored; its models stay
// behind in the application.
TEST_P(TrustedTemplateManagerTest, ATemplateStaysListedUntilItIsRemoved) {
  for (int value = 1; value <= 3; ++value) Save(kTemplate, value);
  FillCache();
  tee_.Fail(TeeCall::kRemove);
  // The new model is stored and listed, but the oldest cannot be removed. The save fails, and the
  // set exceeds its capacity of 3 for the time being.
  EXPECT_EQ(Save(kTemplate, 4), ERROR_CODE_FAILED);
  Enter(ZUN_STATE_LONG_STABLE_NORMAL);
  EXPECT_THAT(Set(kTemplate), ElementsAre(1, 2, 3, 4));
  EXPECT_THAT(Set(kCache), IsEmpty());

  tee_.Heal();
  const HistoryInfoMgr::WriteBatch verification(history_);
  // The set now holds four models, so this save removes both 1 and 2 to get back to three.
  EXPECT_EQ(Save(kTemplate, 5), ERROR_CODE_SUCCESS);
  Enter(ZUN_STATE_LONG_STABLE_NORMAL);
  // Three templates, and the two cache models that were unlisted while removal failed.
  EXPECT_THAT(tee_.Models(), SizeIs(3 + 2));

  // The lists are on the disk at once, whatever else is being gathered.
  Json::Value stored;
  // Reads the file while the batch is still open, so a list that was merely gathered would be
  // missing from it.
  Speech::Utils::StringUtil::ParseJsonFile(dataDir_ + ZUN_DIR + HISTORY_FILE_NAME, stored);
  const Json::Value& lists = stored[AUTOLEARN_INFO]["AlgType_1"];
  const std::string lead = "#sec_storage_data/zun/iv//tpl/20200101000000";
  EXPECT_EQ(lists[TEMPLATE_MODEL_PATH].asString(), lead + "3.pb" + lead + "4.pb" + lead + "5.pb");
  EXPECT_EQ(lists[TEMPLATE_CACHE_MODEL_PATH].asString(), "N/A");
}

// A crash between listing a model and storing it leaves a name with no model behind it, which would
// take up a place in the set and fail every load of the set.
TEST_P(TrustedTemplateManagerTest, ANameWithoutAModelIsForgottenAtStart) {
  for (int value = 1; value <= 2; ++value) Save(kTemplate, value);
  const std::string stored = ReadTaModelList(*history_, TEMPLATE_MODEL_PATH);
  // Appends a name that no stored model answers to, just as an interrupted save would leave it.
  history_->UpdateAlgNode(AUTOLEARN_INFO, ALG_TYPE_XVECTOR,
                          {{TEMPLATE_MODEL_PATH, stored + "#sec_storage_data/zun/iv//tpl/1.pb"}});
  Start();
  EXPECT_EQ(ReadTaModelList(*history_, TEMPLATE_MODEL_PATH), stored);
  Save(kTemplate, 3);
  // With a capacity of 3, the fourth model pushes out only the first. Had the dead name kept its
  // place, the set would hold fewer real models.
  Save(kTemplate, 4);
  EXPECT_THAT(Set(kTemplate), ElementsAre(2, 3, 4));
}

}  // namespace
}  // namespace Tonmerk::Zun
