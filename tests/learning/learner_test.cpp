// The learners on their own: what they compute, and what they leave behind when a step fails.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "backend/tee/i_zun_ca.h"
#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "device/tee/tee_control.h"
#include "embedding/xvector/xvector_model.h"
#include "learning/alg_group_learner.h"
#include "learning/learner_factory.h"
#include "state/zun_state_actions.h"
#include "support/faulty_file_system.h"
#include "support/host.h"
#include "support/key_store_listener.h"
#include "utils/meta_keys.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;
using namespace Testing;
using Speech::Utils::Message;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;
using Zelkor::Media::Utils::MediaMeta;

constexpr int kOwner = 2;
// Passed as the expected dimension wherever a test reads an x-vector model back, whether from a
// file or from the trusted application.
constexpr uint32_t kDimension = 280;
constexpr float kGoodScore = 100.0F;  // Within the windows of both scorers.

// Both strategies are switched together, and the two kinds get the same limits.
// NssKeepsEveryOlderBackupThatItTakesOverBeyondItsCapacity lowers the fifth number of one list
// from 5 to 1 to make its capacity smaller than what it takes over.
const ConfigOverrides kNss = {
    {"AutoLearnerConfig.Xvector.ScoreStrategy", "4"},
    {"AutoLearnerConfig.Xvector.PcmFilterStrategy", "4"},
    {"AutoLearnerConfig.Xvector.EnableModelCfg", "[true, true, true]"},
    {"AutoLearnerConfig.Xvector.HighAlgModelCfg", "[40, 10000, 10000, 1, 5, 1]"},
    {"AutoLearnerConfig.Xvector.HighAsrModelCfg", "[40, 10000, 10000, 1, 5, 1]"}};

MediaMeta Bag(const char* key, int32_t value) {
  MediaMeta meta;
  meta.SetInt32(key, value);
  return meta;
}

// The learned model's entry has to stay last: a test that adds cache scores reaches for it with
// back().
VerificationList Results(float enrolled, float learned) {
  return {{ENROLL_MODEL_NAME, enrolled}, {LEARN_MODEL_NAME, learned}};
}

// An engine that does not learn has enrolled the owner with both scorers. The learner under test
// works in its data directory, and makes a model of every recording.
class LearnerTest : public testing::Test {
 protected:
  // The test's own overrides go in after the two defaults, so that they can replace them, and
  // before Init. Enrolment comes before any learner, since the learners work in the directory that
  // it fills and weigh their models against what it stored.
  void Enrol(const ConfigOverrides& config = {}) {
    host_.Models().Override({{"AutoLearnerConfig.Gmm.LowPcmConfigNumForTrain", "1"},
                             {"AutoLearnerConfig.Xvector.LowPcmConfigNumForTrain", "1"}});
    host_.Models().Override(config);
    ASSERT_EQ(host_.Init(), 0);
    ASSERT_EQ(host_.EnrollSpeaker(kOwner).firstArg, 0);
    history_ = HistoryInfoMgr::GetInst(host_.Info().dataDir);
  }

  // Makes a learner on the directories that the host already uses, so whatever an earlier learner
  // of the same test stored is still there. Overrides stay in force for the rest of the test: a
  // later call without them still works under the earlier ones. The type has to be one that the
  // factory serves, because the result is used without a check for null.
  ErrorCode MakeLearner(AlgType type, const ConfigOverrides& config = {}) {
    host_.Models().Override(config);
    // Lets go of the old learner first. With the assignment alone, the new one would be created
    // while the old one was still held.
    learner_.reset();
    learner_ = LearnerFactory::CreateLearner(type, nullptr);
    return learner_->Init(host_.Info().modelDir, host_.Info().dataDir, kWakeupText, false);
  }

  void Start(AlgType type, const ConfigOverrides& config = {}) {
    Enrol(config);
    ASSERT_EQ(MakeLearner(type), ERROR_CODE_SUCCESS);
  }

  // Gives a different utterance each time. The number is raised before the energy is read, so the
  // first take is utterance 10 with energy 11, and after any call nextTake_ equals the energy of
  // the latest take. The GMM test relies on that.
  PcmBufferList NextTake() {
    const Buffer take = Utterance(kOwner, nextTake_++);
    return {{.pcm = take->pcm,
             .sampleCount = take->sampleCount,
             .snr = take->snr,
             .energy = static_cast<float>(nextTake_),
             .highConfidence = true}};
  }

  // Offers a fresh recording with scores that both scorers accept, so a result other than success
  // comes from the state, the configuration or a fault that the test has set up. The verdict in
  // extraInfo is dropped.
  ErrorCode Offer() {
    ExtraInfo extraInfo;
    return learner_->AutoLearn(NextTake(), goodResults_, extraInfo);
  }

  std::string Tree(const std::string& path) const { return host_.Stored("autolearn/" + path); }
  // Names files at every depth by their path relative to the directory, such as test/ followed by
  // a file name, and leaves out folders. Empty folders therefore do not count as something stored.
  std::vector<std::string> Files(const std::string& dir) const { return ListFiles(Tree(dir)); }

  // The dimension is set before loading. A model that cannot be loaded fails the test with its
  // path, but the test goes on with whatever the embedding then holds.
  static std::vector<float> Embedding(const std::string& path) {
    XvectorModel model;
    model.expectedDim = kDimension;
    EXPECT_EQ(model.Load(path), ERROR_CODE_SUCCESS) << path;
    return model.embedding;
  }

  // Statistics are stored as text, so the tests compare them with strings such as "1" and not with
  // numbers.
  std::string Statistic(AlgType type, const char* key) const {
    return history_->ReadAlgStr(PELMOR_LEARN_INFO, type, key);
  }

  // Holds entries for both scorers, so the same map serves a GMM learner, an x-vector learner and
  // the group of them.
  const VerificationMap goodResults_ = {
      {{ALG_TYPE_GMM, kWakeupText}, Results(kGoodScore, kGoodScore)},
      {{ALG_TYPE_XVECTOR, kWakeupText}, Results(kGoodScore, kGoodScore)}};
  // The order of these members matters. The simulated application needs the path of its storage,
  // and the host is built after it; on destruction the learner and the history go before the host,
  // and the host before the application.
  ScopedKeyStore keyStore_;
  const TempDir trustedStorage_;
  Sim::TeeControl tee_{trustedStorage_.Path()};
  Host host_{kFusedScorer};
  std::shared_ptr<HistoryInfoMgr> history_;
  std::shared_ptr<ILearner> learner_;
  int nextTake_ = 10;
};

// ---- The base ----

TEST_F(LearnerTest, RefusesWhatItCannotLearnFrom) {
  Enrol();
  // A type without a learner gives null, not a learner whose Init fails.
  EXPECT_EQ(LearnerFactory::CreateLearner(ALG_TYPE_RVECTOR_MS, nullptr), nullptr);
  for (const AlgType type : {ALG_TYPE_GMM, ALG_TYPE_XVECTOR}) {
    ASSERT_EQ(MakeLearner(type), ERROR_CODE_SUCCESS);
    ExtraInfo extraInfo;
    // Two recordings at once are refused even though the scores are good; the call after it has
    // one recording but no scores at all.
    const PcmBufferList pair = {NextTake()[0], NextTake()[0]};
    EXPECT_EQ(learner_->AutoLearn(pair, goodResults_, extraInfo), ERROR_CODE_FAILED);
    EXPECT_EQ(learner_->AutoLearn(NextTake(), {}, extraInfo), ERROR_CODE_FAILED);
  }
  // The two ways in which Init fails on its configuration have different codes: a filter strategy
  // that it cannot serve is reported as lack of memory, an absent learner section as an invalid
  // configuration.
  EXPECT_EQ(MakeLearner(ALG_TYPE_GMM, {{"AutoLearnerConfig.Gmm.PcmFilterStrategy", "5"}}),
            ERROR_CODE_NO_MEMORY);
  EXPECT_EQ(MakeLearner(ALG_TYPE_GMM_XVECTOR, {{"AutoLearnerConfig", "null"}}),
            ERROR_CODE_CONFIG_INVALID);
  EXPECT_THAT(Files(""), IsEmpty());
}

TEST_F(LearnerTest, AReEnrolmentPausesLearningUntilTheNextParameter) {
  Start(ALG_TYPE_XVECTOR);
  learner_->SetParameter(Bag(MetaKey::kReenrollStateFlag, 1));
  // While paused, an offer is a success that stores nothing. The saved model in the last line
  // shows up as a different code, so the two cannot be confused.
  EXPECT_EQ(Offer(), ERROR_CODE_SUCCESS);
  EXPECT_THAT(Files(""), IsEmpty());
  // This parameter has nothing to do with enrolment. It ends the pause merely by arriving without
  // the flag.
  learner_->SetParameter(Bag(MetaKey::kAecFlag, 0));
  EXPECT_EQ(Offer(), ERROR_CODE_MODEL_UPDATED);
}

// The learner records the cache's average after the template manager has, and as it does: as it
// came, a failed model's score and all. A verification without cache scores leaves it.
TEST_F(LearnerTest, TheCacheAverageIsRecordedAsItCame) {
  Start(ALG_TYPE_XVECTOR);
  learner_->UpdateState({}, ZUN_STATE_LONG_REVISING_NORMAL, ZUN_STATE_LONG_REVISING_NORMAL);
  // The rows build on each other. A failed model counts as -65535, so with a score of 40 the
  // average is (-65535 + 40) / 2 = -32747.5. The last row has no cache scores and must still find
  // the value of the row before it.
  const std::pair<std::vector<float>, const char*> kCases[] = {
      {{kNoScore}, "-65535.00"}, {{kNoScore, 40.0F}, "-32747.50"}, {{}, "-32747.50"}};
  for (const auto& [cache, recorded] : kCases) {
    VerificationMap results = goodResults_;
    results[{ALG_TYPE_XVECTOR, kWakeupText}].back().cacheScores = cache;
    ExtraInfo extraInfo;
    learner_->AutoLearn(NextTake(), results, extraInfo);
    EXPECT_EQ(Statistic(ALG_TYPE_XVECTOR, LEARN_CACHE_MODEL_SCORE), recorded);
  }
}

TEST_F(LearnerTest, ADirectoryThatCannotBeMadeCostsNothingAndIsMadeLater) {
  Start(ALG_TYPE_XVECTOR);
  ASSERT_EQ(Offer(), ERROR_CODE_MODEL_UPDATED);
  const std::vector<std::string> learned = Files("");

  for (const char* missing : {"ivector/test", "ivector/cache"}) {
    // The learner is made while the disk still works, so that ReLearn meets the missing folder by
    // itself. The second MakeLearner then meets it in Init. Both have to fail before they touch
    // what was learned, which the file list confirms.
    ASSERT_EQ(MakeLearner(ALG_TYPE_XVECTOR), ERROR_CODE_SUCCESS);
    std::filesystem::remove_all(Tree(missing));
    // Lives for one round of the loop, so folders can be made again when the next round, or the
    // code after the loop, creates its learner.
    FaultyFileSystem disk(Tree(""));
    disk.FailEvery(FaultyFileSystem::kMkdir);
    EXPECT_EQ(learner_->ReLearn({}), ERROR_CODE_FAILED);
    EXPECT_EQ(MakeLearner(ALG_TYPE_XVECTOR), ERROR_CODE_FAILED);
    EXPECT_EQ(Files(""), learned);
  }
  ASSERT_EQ(MakeLearner(ALG_TYPE_XVECTOR), ERROR_CODE_SUCCESS);
  // The whole tree goes after Init has succeeded, so the offer itself has to make every folder
  // that it needs.
  std::filesystem::remove_all(Tree(""));
  EXPECT_EQ(Offer(), ERROR_CODE_MODEL_UPDATED);
}

// Repeats an offer and lets a later disk operation fail each time: the first, then the second, and
// so on. The loop ends with the first round in which n is beyond the last operation, so that
// nothing failed. New disk operations in the learner are thus covered without a change here.
TEST_F(LearnerTest, WhicheverWriteFailsTheRecordingsOfASavedModelSurvive) {
  // With room for one model, each new set has to replace the old one, which is the moment when
  // recordings could be lost.
  Start(ALG_TYPE_XVECTOR, {{"AutoLearnerConfig.Xvector.ModelConfigNum", "1"}});
  ASSERT_EQ(Offer(), ERROR_CODE_MODEL_UPDATED);
  for (int n = 1, faults = 1; faults > 0; ++n) {
    SCOPED_TRACE(n);
    const std::string oldAverage = ReadFile(Tree("ivector/model/learn_model.pb"));
    const std::vector<std::string> oldBackup = Files("ivector/backup");
    FaultyFileSystem disk(Tree(""));
    // Deletions keep working, since a failed one would leave files behind that the checks below
    // expect to be gone.
    disk.FailNth(FaultyFileSystem::kAny & ~FaultyFileSystem::kUnlink, n);
    const ErrorCode result = Offer();
    // Taken right after the offer, so that the count covers the learner's own operations and not
    // the reads of the checks below.
    faults = disk.Faults();

    // These two hold in every round, whether or not the model was saved: one backup set, old or
    // new, and no temporary file.
    ASSERT_THAT(Files("ivector/backup"), SizeIs(1));
    EXPECT_THAT(Files("ivector/tmp"), IsEmpty());
    if (result != ERROR_CODE_MODEL_UPDATED) continue;
    EXPECT_NE(ReadFile(Tree("ivector/model/learn_model.pb")), oldAverage);
    // If the new recording did not reach the backup, the old set is still there and the recording
    // must be waiting in the training folder. If it did, the folder must be empty. Either way the
    // recording behind the saved model exists once.
    EXPECT_THAT(Files("ivector/train_high"), SizeIs(Files("ivector/backup") == oldBackup ? 1 : 0));
  }
}

TEST_F(LearnerTest, ReLearningConvertsEveryPlainBackupOnceThoughItsTrainingFails) {
  Start(ALG_TYPE_GMM);
  // The first GMM recording is put aside as the test recording and yields no model; the second one
  // trains it.
  ASSERT_EQ(Offer(), ERROR_CODE_SUCCESS);
  ASSERT_EQ(Offer(), ERROR_CODE_MODEL_UPDATED);
  const std::filesystem::path first = Tree("ghmm/backup/" + Files("ghmm/backup").at(0));
  // The file lies two levels below the root of its set, so its grandparent is the whole set. The
  // copy gives the re-learning a second set to convert after the first one has failed.
  std::filesystem::copy(first.parent_path().parent_path(), Tree("ghmm/backup/9"),
                        std::filesystem::copy_options::recursive);
  const auto backups = [this] {
    std::vector<std::string> contents;
    for (const std::string& file : Files("ghmm/backup")) {
      contents.push_back(ReadFile(Tree("ghmm/backup/" + file)));
    }
    return contents;
  };
  std::vector<std::string> sealed = backups();
  // The expected contents are sealed once. A backup that was skipped because an earlier set
  // failed, or one that was sealed twice, would differ from them.
  for (std::string& content : sealed) content = TestKeyStoreListener::Seal(content);
  // Gathered while the recordings were plain.
  for (const char* dir : {"ghmm/train_high/", "ghmm/train_low/"}) {
    WriteFile(Tree(dir) + "1.pcm", backups().front());
  }

  // The enrolment's recordings are still plain, so the first set's model cannot pass its test.
  ASSERT_EQ(MakeLearner(ALG_TYPE_GMM, {{"EngineConfig.EnablePcmEncrypt", "true"}}), 0);
  // Written after Init, so that the re-learning finds a history that says plain under a
  // configuration that asks for encryption.
  history_->WriteInt(SET_ENCRYPT, PCM_ENCRYPT_TYPE_PLAIN);
  EXPECT_EQ(learner_->ReLearn({}), ERROR_CODE_FAILED);
  EXPECT_TRUE(backups() == sealed);
  // Those outside the backups are of either form, which no setting reads in full.
  for (const char* dir : {"ghmm/test", "ghmm/train_high", "ghmm/train_low"}) {
    EXPECT_THAT(Files(dir), IsEmpty()) << dir;
  }

  // Only a re-learning heeds the setting.
  ASSERT_EQ(MakeLearner(ALG_TYPE_XVECTOR), ERROR_CODE_SUCCESS);
  ASSERT_EQ(Offer(), ERROR_CODE_MODEL_UPDATED);
  // The history still says plain, yet the new backup is sealed. Unsealing it works once and not a
  // second time, so it was not sealed twice either.
  const auto plain = TestKeyStoreListener::Unseal(
      ReadFile(Tree("ivector/backup/" + Files("ivector/backup").at(0))));
  EXPECT_TRUE(plain && !TestKeyStoreListener::Unseal(*plain));

  // Once the host has enrolled again, the converted sets serve.
  history_->WriteInt(SET_ENCRYPT, PCM_ENCRYPT_TYPE_KEY_STORE);
  // The enrolment made after the restart replaces the plain recordings on which the earlier
  // re-learning failed.
  ASSERT_EQ(host_.Restart(), 0);
  host_.SetParameter(R"({"set_reenroll": true})");
  ASSERT_EQ(host_.EnrollSpeaker(kOwner).firstArg, 0);
  std::filesystem::remove(Tree("ghmm/model/learn_model.pb"));
  std::filesystem::remove_all(Tree("ghmm/backup/9"));
  ASSERT_EQ(MakeLearner(ALG_TYPE_GMM), ERROR_CODE_SUCCESS);
  EXPECT_EQ(learner_->ReLearn({}), ERROR_CODE_SUCCESS);
}

// ---- GMM ----

TEST_F(LearnerTest, ANewGmmIsSavedOnlyIfItPassesItsTests) {
  Start(ALG_TYPE_GMM);
  // This offer only supplies the test recording and is not counted as a learning, which is why the
  // first refusal below expects a count of 1.
  ASSERT_EQ(Offer(), ERROR_CODE_SUCCESS);
  const std::string testPcm = Tree("ghmm/test/" + Files("ghmm/test").at(0));
  const std::string sound = ReadFile(testPcm);
  // Each refusal must leave nothing behind except the test recording: no model, no training
  // recording and no backup. The attempt is counted and its result recorded, but the number of
  // model updates stays unmeasured until a model is saved.
  const auto expectRefusal = [&](const char* learnTimes) {
    EXPECT_EQ(Offer(), ERROR_CODE_VERIFY_MODEL_FAILED);
    EXPECT_THAT(Files("ghmm"), ElementsAre(testing::StartsWith("test/")));
    EXPECT_EQ(Statistic(ALG_TYPE_GMM, LATEST_LEARN_RESULT), "-17");
    EXPECT_EQ(Statistic(ALG_TYPE_GMM, LEARN_TIMES), learnTimes);
    EXPECT_EQ(Statistic(ALG_TYPE_GMM, LEARN_MODEL_UPDATE_TIMES), NOT_MEASURED);
  };

  WriteFile(testPcm, "");  // Cannot be loaded.
  expectRefusal("1");
  // Keeps the original size, so the file loads and the failure moves on to scoring. The empty file
  // above fails one step earlier.
  WriteFile(testPcm, std::string(sound.size(), '\0'));  // Cannot be scored.
  expectRefusal("2");
  const std::string enrolPcm = host_.Stored("enroll/pcm/");
  WriteFile(testPcm, ReadFile(enrolPcm + ListFiles(enrolPcm).at(0)));  // The old model wins.
  expectRefusal("3");
  // With the sound recording back, the model passes its first test, and only the raised threshold
  // for the enrolment recordings can refuse it.
  WriteFile(testPcm, sound);
  MakeLearner(ALG_TYPE_GMM, {{"AutoLearnerConfig.Gmm.EnrollPcmOnNewModelThreshold", "1000"}});
  expectRefusal("4");

  // Without enrolment recordings there is nothing to hold against it.
  std::filesystem::remove_all(enrolPcm);
  // The threshold of 1000 is still in force. The model passes because no recording is left to be
  // scored against it.
  EXPECT_EQ(Offer(), ERROR_CODE_MODEL_UPDATED);
  EXPECT_EQ(Statistic(ALG_TYPE_GMM, LEARN_MODEL_UPDATE_TIMES), "1");
  // Six offers have raised nextTake_ from 10 to 16, and the average is 16: the energy of the one
  // recording behind the saved model. Neither the test recording nor the four refused ones left an
  // entry.
  EXPECT_EQ(history_->ReadEnergy(AVG_ENERGY_PREFIX), static_cast<float>(nextTake_));
  EXPECT_THAT(history_->GetNode(ENERGY), SizeIs(1));
}

// ---- X-vector ----

TEST_F(LearnerTest, TheAveragedModelIsHalfEnrolmentAndHalfTemplates) {
  Start(ALG_TYPE_XVECTOR);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Offer(), ERROR_CODE_MODEL_UPDATED);

  std::vector<float> expected = Embedding(host_.Stored("enroll/ivector/enroll_model.pb"));
  // The enrolment weighs one half, and the three templates share the other half, so each weighs
  // 1/6. The division by 6 holds only while exactly three templates are stored.
  for (float& value : expected) value /= 2;
  for (const std::string& name : Files("ivector/template")) {
    const std::vector<float> learned = Embedding(Tree("ivector/template/" + name));
    for (size_t i = 0; i < kDimension; ++i) expected[i] += learned[i] / 6;
  }
  EXPECT_THAT(Embedding(Tree("ivector/model/learn_model.pb")),
              testing::Pointwise(testing::FloatNear(1e-4F), expected));
  EXPECT_EQ(history_->ReadInt(LEARN_MODEL_NAME), 3);

  // Covers only the folder of the averaged model, so what fails is writing the average. The
  // recorded number of templates must then keep describing the average that is still on the disk.
  FaultyFileSystem disk(Tree("ivector/model"));
  disk.FailEvery(FaultyFileSystem::kWrite);
  EXPECT_EQ(Offer(), ERROR_CODE_SAVE_MODEL_FAILED);
  EXPECT_EQ(history_->ReadInt(LEARN_MODEL_NAME), 3);
}

TEST_F(LearnerTest, NoTemplateStandsInForAnEnrolmentThatTheTrustedApplicationLost) {
  Start(ALG_TYPE_XVECTOR, {{"EngineConfig.AlgModelInSafeZone", "true"}});
  ASSERT_EQ(Offer(), ERROR_CODE_MODEL_UPDATED);
  IZunCa& ca = *ZunCaFactory::GetZunCa();
  const auto average = ca.XvectorLoadModel(SEC_IV_LEARN_MODEL_FILE, kDimension);
  ASSERT_THAT(average, testing::Optional(SizeIs(1)));

  // Removed directly in the application, behind the learner's back. An average made from templates
  // alone would no longer be tied to the enrolment, so the offer has to fail and the old average
  // has to stay as it was.
  ca.RemoveTAModel(std::string(SEC_IV_ENROLL_DIR) + ENROLL_MODEL_NAME,
                   {.algType = ALG_TYPE_XVECTOR});
  EXPECT_EQ(Offer(), ERROR_CODE_SAVE_MODEL_FAILED);
  EXPECT_EQ(ca.XvectorLoadModel(SEC_IV_LEARN_MODEL_FILE, kDimension), average);
}

TEST_F(LearnerTest, ReLearningForgetsNoModelThatItCouldNotRemove) {
  Start(ALG_TYPE_XVECTOR, {{"EngineConfig.AlgModelInSafeZone", "true"}});
  ASSERT_EQ(Offer(), ERROR_CODE_MODEL_UPDATED);
  // The lists are the record of which models lie in the application. If they were cleared although
  // the removal failed, those models would remain there with nothing pointing to them.
  const Json::Value lists = history_->GetNode(AUTOLEARN_INFO);
  tee_.Fail(Sim::TeeCall::kRemove);
  EXPECT_EQ(learner_->ReLearn({}), ERROR_CODE_FAILED);
  EXPECT_EQ(history_->GetNode(AUTOLEARN_INFO), lists);
}

TEST_F(LearnerTest, ARecordingIsLearnedAgainWithTheLowPassItWasFirstLearnedWith) {
  Start(ALG_TYPE_XVECTOR,
        {{"EngineConfig.FilterEnable", "true"}, {"EngineConfig.FilterCutoffFreq", "900"}});
  ASSERT_EQ(Offer(), ERROR_CODE_MODEL_UPDATED);
  const std::string averagePath = Tree("ivector/model/learn_model.pb");
  // The embedding is read here and kept in the matcher, because each re-learning below overwrites
  // the file.
  const auto isAsFiltered = testing::Pointwise(testing::FloatNear(0.01F), Embedding(averagePath));

  // The filter is now off in the configuration, yet the next re-learning must reproduce the
  // filtered model from what the history recorded for the recording.
  MakeLearner(ALG_TYPE_XVECTOR, {{"EngineConfig.FilterEnable", "false"}});
  // A stray file that is no recording of the set must not make the re-learning fail or change its
  // result.
  WriteFile(Tree("ivector/backup/1/test/left_by_a_crash.pcm"), "x");
  ASSERT_EQ(learner_->ReLearn({}), ERROR_CODE_SUCCESS);
  EXPECT_THAT(Embedding(averagePath), isAsFiltered);

  // Without the record, the recording is learned with the current setting, which is no filter.
  // That the result differs also shows that the comparison above can tell the two apart.
  history_->Clear();
  ASSERT_EQ(learner_->ReLearn({}), ERROR_CODE_SUCCESS);
  EXPECT_THAT(Embedding(averagePath), testing::Not(isAsFiltered));
}

TEST_F(LearnerTest, TheXvectorFilterStrategyWaitsForARunOfGoodScores) {
  Start(ALG_TYPE_XVECTOR, {{"AutoLearnerConfig.Xvector.PcmFilterStrategy", "2"},
                           {"AutoLearnerConfig.Xvector.SpecialHighScoreNum", "1"}});
  // The rows share one learner and every offer scores well, so a row depends on its state and on
  // the good offers before it. Reordering them would change what they test.
  const std::pair<ZunState, ErrorCode> kCases[] = {{{0, 0, 0}, ERROR_CODE_SUCCESS},
                                                   {{0, 0, 2}, ERROR_CODE_SUCCESS},
                                                   {{0, 0, 1}, ERROR_CODE_MODEL_UPDATED},
                                                   {{1, 0, 2}, ERROR_CODE_MODEL_UPDATED}};
  for (const auto& [state, result] : kCases) {
    learner_->UpdateState({}, state, state);
    EXPECT_EQ(Offer(), result) << state.l1State << "-0-" << state.l3State;
  }
}

TEST_F(LearnerTest, NssDealsOlderBackupsOutToItsTwoKinds) {
  Start(ALG_TYPE_XVECTOR);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Offer(), ERROR_CODE_MODEL_UPDATED);
  const std::vector<std::string> older = Files("ivector/backup");
  // Gives the path that an older backup should have after conversion. For high_alg,
  // 1/train_high/a.pcm becomes high_alg/1/high_alg/a.pcm: the kind goes in front, and also
  // replaces the name of the training folder. The size of the literal includes its terminator,
  // hence the minus one.
  const auto as = [&](size_t set, const std::string& kind) {
    std::string path = kind + "/" + older.at(set);
    return path.replace(path.find("train_high"), std::size("train_high") - 1, kind);
  };
  ASSERT_EQ(MakeLearner(ALG_TYPE_XVECTOR, kNss), ERROR_CODE_SUCCESS);
  {
    // A conversion that cannot write its temporary files leaves every older backup where it was,
    // and the re-learning still succeeds. The block ends the faults before the real conversion.
    FaultyFileSystem disk(Tree("ivector/tmp"));
    disk.FailEvery(FaultyFileSystem::kWrite);
    EXPECT_EQ(learner_->ReLearn({}), ERROR_CODE_SUCCESS);
    EXPECT_EQ(Files("ivector/backup"), older);
  }

  // The older strategy's training folders go with its sets, and the next request makes them again.
  for (const bool converting : {true, false}) {
    SCOPED_TRACE(converting ? "converting" : "converted");
    EXPECT_EQ(learner_->ReLearn({}), ERROR_CODE_SUCCESS);
    EXPECT_THAT(Files("ivector/backup"),
                ElementsAre(as(0, "high_alg"), as(2, "high_alg"), as(1, "high_asr")));
    EXPECT_THAT(Files("ivector/template/high_alg"), SizeIs(2));
    EXPECT_THAT(Files("ivector/template/high_asr"), SizeIs(1));
    for (const char* gathered :
         {"train_high", "train_low", "cache/train_high", "cache/train_low"}) {
      // The folders must be absent after the converting round and present after the next, so their
      // presence has to be the opposite of the flag.
      EXPECT_NE(std::filesystem::is_directory(Tree("ivector/") + gathered), converting) << gathered;
    }
  }
}

TEST_F(LearnerTest, NssKeepsEveryOlderBackupThatItTakesOverBeyondItsCapacity) {
  Start(ALG_TYPE_XVECTOR);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Offer(), ERROR_CODE_MODEL_UPDATED);
  host_.Models().Override(kNss);
  // Applied after the NSS settings, so that it replaces just this list. Its capacity is now 1,
  // while two of the three older sets go to this kind.
  MakeLearner(ALG_TYPE_XVECTOR,
              {{"AutoLearnerConfig.Xvector.HighAlgModelCfg", "[40, 10000, 10000, 1, 1, 1]"}});
  EXPECT_EQ(learner_->ReLearn({}), ERROR_CODE_SUCCESS);
  EXPECT_THAT(Files("ivector/backup"),
              ElementsAre(testing::StartsWith("high_alg/"), testing::StartsWith("high_alg/"),
                          testing::StartsWith("high_asr/")));
  // Each of the three recordings keeps its filter record too.
  EXPECT_THAT(history_->GetNode(FILTER_INFO)["AlgType_1"], SizeIs(3));
}

TEST_F(LearnerTest, NssPassesOverABackupSetThatACrashLeftEmpty) {
  Start(ALG_TYPE_XVECTOR, kNss);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Offer(), ERROR_CODE_MODEL_UPDATED);
  const std::vector<std::string> backups = Files("ivector/backup");
  ASSERT_THAT(backups, SizeIs(2));
  ASSERT_THAT(Files("ivector/template"), SizeIs(2));

  // Named to come first among the sets of its kind.
  for (const char* kind : {"high_alg", "high_asr"}) {
    SCOPED_TRACE(kind);
    std::filesystem::create_directories(std::filesystem::path(Tree("ivector/backup")) / kind / "1" /
                                        kind);
    EXPECT_EQ(learner_->ReLearn({}), ERROR_CODE_SUCCESS);
    EXPECT_EQ(Files("ivector/backup"), backups);
    EXPECT_THAT(Files("ivector/template"), SizeIs(2));
  }
}

TEST_F(LearnerTest, WhatNssLeftBehindIsNeitherATemplateNorABackupSet) {
  Start(ALG_TYPE_XVECTOR, {{"AutoLearnerConfig.Xvector.ModelConfigNum", "3"}});
  // The capacity is 3. If a leftover folder counted as a template or a backup set, fewer than
  // three real ones would fit beside it.
  for (const char* dir :
       {"template/high_alg", "template/high_asr", "backup/high_alg", "backup/high_asr"}) {
    std::filesystem::create_directory(Tree("ivector/") + dir);
  }
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Offer(), ERROR_CODE_MODEL_UPDATED);
  EXPECT_EQ(history_->ReadInt(LEARN_MODEL_NAME), 3);
  EXPECT_THAT(Files("ivector/backup"), SizeIs(3));
}

// ---- Fused ----

TEST_F(LearnerTest, TheFusedLearnerJudgesAnUtteranceByBothScorers) {
  Start(ALG_TYPE_GMM_XVECTOR, {{"AutoLearnerConfig.Xvector.SuspiciousSpeakerThreshold", "-500"},
                               {"AutoLearnerConfig.Xvector.MostLikelySpeakerLowerLimit", "10"},
                               {"AutoLearnerConfig.Xvector.MostLikelySpeakerUpperLimit", "20"},
                               {"AutoLearnerConfig.Gmm.MostLikelySpeakerLowerLimit", "1"},
                               {"AutoLearnerConfig.Gmm.MostLikelySpeakerUpperLimit", "2"}});
  learner_->SetParameter(Bag(MetaKey::kReenrollStateFlag, 1));  // The verdict is all that matters.
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // In the short-term rows the learned score has to beat the enrolled one: 15 against 10 passes,
  // while 15 against 25 and 10 against 10 do not, even with a GMM score of 3. In the long-term
  // rows a GMM score of 1.5, between the limits 1 and 2, sends the utterance to the cache if at
  // least one x-vector score is above -500. A GMM score of exactly 1, or an infinite one, is
  // rejected.
  const struct {
    L1State term;
    float enrolled, learned, gmm;
    PcmAttributeType attribute;
  } kCases[] = {
      {L1_STATE_SHORT_TERM, 15, 25, 0, PCM_ATTRIBUTE_NORMAL},
      {L1_STATE_SHORT_TERM, 25, 15, 0, PCM_ATTRIBUTE_REJECT},
      {L1_STATE_SHORT_TERM, 10, 15, 0, PCM_ATTRIBUTE_NORMAL},
      {L1_STATE_SHORT_TERM, 10, 10, 3, PCM_ATTRIBUTE_REJECT},
      {L1_STATE_LONG_TERM, 10, 25, 3, PCM_ATTRIBUTE_REJECT},
      {L1_STATE_LONG_TERM, 10, 10, 3, PCM_ATTRIBUTE_NORMAL},
      {L1_STATE_LONG_TERM, 0, -500, 1.5F, PCM_ATTRIBUTE_CACHE},
      {L1_STATE_LONG_TERM, -500, 0, 1.5F, PCM_ATTRIBUTE_CACHE},
      {L1_STATE_LONG_TERM, -500, -500, 1.5F, PCM_ATTRIBUTE_REJECT},
      {L1_STATE_LONG_TERM, 0, 0, 1, PCM_ATTRIBUTE_REJECT},
      {L1_STATE_LONG_TERM, 0, 0, kInfinity, PCM_ATTRIBUTE_REJECT},
  };
  // All rows use the same recording, so they differ only in state and scores.
  const PcmBufferList take = NextTake();
  for (const auto& row : kCases) {
    learner_->UpdateState({}, {}, {.l1State = row.term});
    ExtraInfo extraInfo;
    learner_->AutoLearn(take,
                        {{{ALG_TYPE_GMM, kWakeupText}, Results(row.gmm, 0)},
                         {{ALG_TYPE_XVECTOR, kWakeupText}, Results(row.enrolled, row.learned)}},
                        extraInfo);
    // The row number is the distance from the start of the array, which works only while row is a
    // reference into it and not a copy.
    EXPECT_EQ(extraInfo.pcmAttributeType, row.attribute) << "row " << &row - kCases;
  }
}

// ---- R-vector ----

TEST_F(LearnerTest, TheRvectorLearnerLetsNoUnfitUserIdIntoAPath) {
  // Gives the R-vector learner a neighbour whose files a misused path could reach.
  Start(ALG_TYPE_XVECTOR);
  ASSERT_EQ(Offer(), ERROR_CODE_MODEL_UPDATED);
  const std::vector<std::string> learned = Files("");
  ASSERT_EQ(MakeLearner(ALG_TYPE_RVECTOR), ERROR_CODE_SUCCESS);

  MediaMeta request = Bag(MetaKey::kUserId, 0);
  request.SetString(MetaKey::kReenrollWakeupPhrase,
                    R"({"set_reenroll_wakeup_phrase": ["TuvoTuvo"]})");
  request.SetString(MetaKey::kUserStringId, "ann");
  // An ordinary id succeeds with this same request, so the refusals below are due to the id alone.
  ASSERT_EQ(learner_->ReLearn(request), ERROR_CODE_SUCCESS);
  // As a path component, an empty id or a single dot stays in the folder that should contain the
  // user's own, two dots lead to its parent, and the last one leads into the x-vector learner's
  // files.
  for (const char* userId : {"", ".", "..", "../ivector"}) {
    request.SetString(MetaKey::kUserStringId, userId);
    EXPECT_EQ(learner_->ReLearn(request), ERROR_CODE_FAILED) << userId;
    learner_->RemoveUser(userId);
    EXPECT_EQ(Files(""), learned) << userId;
  }
}

// The composite learns from an utterance only when the phrase's and free speech's scores, fused,
// are high. A kind whose scoring failed is a low score, never one that the other may make up for.
TEST(RvectorGate, AKindThatFailedToScoreIsNoPass) {
  Host host(kRvectorScorer);
  host.Models().Override({{"EngineConfig.AlgConfig[0].TextAlgType", "2"},
                          {"ModelConfig.Xvector[0].AecTDScoreRation", "[0.5, 0.5]"},
                          {"AutoLearnerConfig.Xvector.SpecialHighScoreThreshold", "40"},
                          {"AutoLearnerConfig.Xvector.SnrThresholdForPcmFilter", "10"}});
  const auto learner = LearnerFactory::CreateLearner(ALG_TYPE_RVECTOR, nullptr);
  ASSERT_EQ(learner->Init(host.Info().modelDir, host.Info().dataDir, kWakeupText, false),
            ERROR_CODE_SUCCESS);
  const Buffer take = Utterance(kOwner, 10);
  const PcmBufferList utterance{
      {.pcm = take->pcm, .sampleCount = take->sampleCount, .snr = 30, .text = kWakeupText}};

  // The better score of each kind counts, and the two kinds are fused half and half. In the second
  // row that gives 0.5 * 60 + 0.5 * 30 = 45, above the threshold of 40. A kind that is absent
  // leaves the other to decide alone, and exactly 40 is not enough. A kind whose models both
  // failed pulls the fused score far below 40, whatever the other scored.
  const struct {
    std::optional<VerificationList> phrase, freeSpeech;
    bool learns;
  } kCases[] = {
      {Results(60, 60), Results(60, 60), true},
      {Results(kNoScore, 60), Results(30, 30), true},
      {std::nullopt, Results(60, kNoScore), true},
      {std::nullopt, Results(40, 40), false},
      {Results(kNoScore, kNoScore), Results(60, 60), false},
      {Results(60, 60), Results(kNoScore, kNoScore), false},
  };
  for (const auto& row : kCases) {
    VerificationMap results;
    // An absent kind gets no entry at all, which differs from an entry full of failed scores.
    if (row.phrase) results[{ALG_TYPE_RVECTOR, kWakeupText}] = *row.phrase;
    if (row.freeSpeech) results[{ALG_TYPE_RVECTOR, DEFAULT_TEXT}] = *row.freeSpeech;
    ExtraInfo extraInfo;
    // Passing the gate means any result other than a failure; it need not be a saved model.
    EXPECT_EQ(learner->AutoLearn(utterance, results, extraInfo) != ERROR_CODE_FAILED, row.learns)
        << "row " << &row - kCases;
  }
}

// ---- The group ----

// An engine thread that is too busy to run until it is asked what it was sent.
class BusyEngine : public Speech::Utils::MsgHandleThread {
 public:
  // Fills the queue before the thread has started, so it is already full when the group sends its
  // first answer.
  BusyEngine() : MsgHandleThread("BusyEngine") {
    for (uint32_t i = 0; i < kQueueCapacity; ++i) SendMsg(Message(0));
  }

  // Runs the thread just long enough to work through its queue. The results are read after Stop,
  // when the thread no longer adds to them.
  std::vector<int32_t> Results() {
    Start();
    Stop();
    return results_;
  }

 private:
  bool HandleMsg(Message& msg) override {
    // Keeps only the group's answers, recognised by the sender id given to its constructor. The
    // fillers are passed over.
    if (msg.msgId == LEARNER_MSG_LEARN_RESULT && msg.senderId == 255) {
      results_.push_back(msg.firstArg);
    }
    return false;
  }

  std::vector<int32_t> results_;
};

TEST_F(LearnerTest, TheGroupAnswersEachLearningOnceHoweverFullTheQueuesAre) {
  Enrol({{"AutoLearnerConfig.Gmm.SnrThresholdForPcmFilter", "1000"}});  // One model at a time.
  // Declared before the group, which holds pointers to it and is therefore destroyed first.
  BusyEngine engine;
  AlgGroupLearner group(&engine, 255, nullptr, &engine);
  const std::string& modelDir = host_.Info().modelDir;
  const std::string& dataDir = host_.Info().dataDir;
  ASSERT_EQ(group.Init(modelDir, dataDir, kWakeupText, {modelDir, dataDir}, false), 0);
  // Sends 150 messages that say the opposite and then the one that counts. If that last one were
  // dropped or overtaken, the group would be left in the wrong state.
  const auto flood = [&](int32_t paused) {
    for (int i = 0; i < 150; ++i) group.SetParameter(Bag(MetaKey::kReenrollStateFlag, 1 - paused));
    group.SetParameter(Bag(MetaKey::kReenrollStateFlag, paused));
  };

  flood(/*paused=*/0);
  const PcmBufferList take = NextTake();
  group.SetVerificationInfo(take, goodResults_);
  // Overwrites the samples before the learning has been requested, so the learning depends on the
  // group having kept samples of its own.
  std::fill_n(take[0].pcm.get(), take[0].sampleCount, 0);  // The host reuses its buffer.
  group.StartAutoLearn(true, {});
  group.StartReLearn({});
  flood(/*paused=*/1);
  group.StopAutoLearn();

  group.SetVerificationInfo(NextTake(), goodResults_);
  group.StartAutoLearn(true, {});  // Paused.
  group.StopAutoLearn();
  flood(/*paused=*/0);
  group.StartAutoLearn(true, {});  // The utterance is used up.
  group.StopAutoLearn();
  group.StartReLearn({});
  group.StopAutoLearn();
  // This is the first time that the engine runs. Every answer given so far had to outlast a full
  // queue, and they have to arrive in the order of the requests.
  EXPECT_THAT(engine.Results(), ElementsAre(1, 0, 0, 1));
}

}  // namespace
}  // namespace Tonmerk::Zun
