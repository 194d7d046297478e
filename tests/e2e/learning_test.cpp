// Automatic learning as a host sees it, for every learner and both places that models can live in.
#include <algorithm>
#include <filesystem>
#include <future>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>

#include "device/tee/tee_control.h"
#include "support/faulty_file_system.h"
#include "support/host.h"
#include "support/key_store_listener.h"

namespace Tonmerk::Testing {
namespace {

namespace fs = std::filesystem;

using testing::IsEmpty;
using testing::SizeIs;
using Zun::IZunEngine;

constexpr int kOwner = 2;
constexpr int kNextOwner = 5;
constexpr int kFirstLearnedTake = 10;
constexpr int kLaterTakes[] = {50, 51, 52, 53};
constexpr size_t kTakesPerModel = 3;  // As the model tool configures it.
constexpr size_t kModelCapacity = 2;

// Builds under a sanitizer or an emulator walk every sixth step of a sweep, and the first of each
// kind of call.
#ifndef ZUN_SWEEP_STRIDE
#define ZUN_SWEEP_STRIDE 1
#endif
constexpr int kStride = ZUN_SWEEP_STRIDE;

constexpr char kSure[] = R"({"set_is_high_pcm_confidence": true})";

// Algorithm types.
constexpr int kGmm = 0;
constexpr int kXvector = 1;

struct Learner {
  const char* name;
  Scorer scorer;
  std::vector<int> algTypes;  // The scorers that it learns for.
  size_t modelsAtCapacity;    // How many learned models it stores at most.
  ConfigOverrides config = {};
};

const ConfigOverrides kTemplatesDecide = {{"AutoLearnerConfig.Xvector.ScoreStrategy", "3"}};
// Otherwise the GMM is only asked, and so only learns, when the x-vector rejects.
const ConfigOverrides kBothScore = {{"EngineConfig.EnableGmmVerifyResult", "false"}};
const ConfigOverrides kNss = {
    {"AutoLearnerConfig.Xvector.ScoreStrategy", "4"},
    {"AutoLearnerConfig.Xvector.PcmFilterStrategy", "4"},
    {"AutoLearnerConfig.Xvector.EnableModelCfg", "[true, true, false]"},
    {"AutoLearnerConfig.Xvector.HighAlgModelCfg", "[40, 10000, 10000, 3, 2, 1]"},
    {"AutoLearnerConfig.Xvector.HighAsrModelCfg", "[40, 10000, 10000, 3, 2, 1]"}};

const Learner kLearners[] = {
    {"Gmm", kGmmScorer, {kGmm}, 1},
    {"XvectorAveraged", kXvectorPldaScorer, {kXvector}, kModelCapacity + 1},
    {"XvectorTemplates", kXvectorCosineScorer, {kXvector}, kModelCapacity, kTemplatesDecide},
    {"XvectorNss", kXvectorPldaScorer, {kXvector}, kModelCapacity, kNss},
    {"Fused", kFusedScorer, {kGmm, kXvector}, 1 + kModelCapacity + 1, kBothScore},
};

void PrintTo(const Learner& learner, std::ostream* out) { *out << learner.name; }

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

class LearningTest : public testing::TestWithParam<std::tuple<Learner, bool>> {
 protected:
  void Start(const ConfigOverrides& config = {}) {
    host_.Models().Override(
        {{"EngineConfig.EnableAutoLearn", "true"},
         {"EngineConfig.AlgModelInSafeZone", inTa_ ? "true" : "false"},
         {"AutoLearnerConfig.Gmm.ModelConfigNum", std::to_string(kModelCapacity)},
         {"AutoLearnerConfig.Xvector.ModelConfigNum", std::to_string(kModelCapacity)}});
    host_.Models().Override(learner_.config);
    host_.Models().Override(config);
    ASSERT_EQ(host_.Init(), 0);
    ASSERT_EQ(host_.EnrollSpeaker(kOwner).firstArg, 0);
  }

  bool HasGmm() const { return learner_.algTypes.front() == kGmm; }

  // Wake-ups with fresh takes, after each of which the host asks for learning.
  void WakeUp(int speaker, size_t times) {
    for (size_t i = 0; i < times; ++i) {
      host_.Verify(Utterance(speaker, nextTake_++));
      EXPECT_EQ(host_.Learn(kSure), 0);
    }
  }

  // One more, because the GMM keeps its first recording for testing.
  void LearnModels(int speaker, size_t models) { WakeUp(speaker, models * kTakesPerModel + 1); }

  // For each scorer, the mean score of takes that are never learned from. They must all pass.
  std::vector<float> LaterScores(const char* gmmStatistic = "LearnModelScore") {
    std::vector<float> means(learner_.algTypes.size());
    for (const int take : kLaterTakes) {
      const Host::Verdict verdict = host_.Verify(Utterance(kOwner, take));
      EXPECT_TRUE(verdict.accepted) << "take " << take;
      for (size_t i = 0; i < means.size(); ++i) {
        // The GMM has no say in the confidence.
        const float score = learner_.algTypes[i] == kGmm
                                ? host_.Statistic(kGmm, gmmStatistic).value_or(0.0F)
                                : verdict.details["ConfidenceScore"].asFloat();
        means[i] += score / std::size(kLaterTakes);
      }
    }
    return means;
  }

  // The files of the learning tree whose paths contain `part`.
  std::vector<std::string> Kept(const char* part) const {
    std::vector<std::string> files = ListFiles(host_.Stored("autolearn"));
    std::erase_if(files, [part](const std::string& path) { return !Has(path, part); });
    return files;
  }

  // What the training recordings below `part` hold.
  std::multiset<std::string> BackedUpRecordings(const char* part) const {
    std::multiset<std::string> contents;
    for (const std::string& file : Kept(part)) {
      if (!Has(file, "/test/")) contents.insert(ReadFile(host_.Stored("autolearn/" + file)));
    }
    return contents;
  }

  std::vector<std::string> LearnedModels() const {
    if (!inTa_) return Kept(".pb");
    EXPECT_THAT(Kept(".pb"), IsEmpty());
    std::vector<std::string> models = tee_.Models();
    std::erase_if(models, [](const std::string& name) { return Has(name, "enroll_model"); });
    return models;
  }

  // Leaves a learning stalled before it stores its recording, which completes a training set.
  void StallLearning(FaultyFileSystem& disk) {
    WakeUp(kOwner, kTakesPerModel - (HasGmm() ? 0 : 1));
    host_.Verify(Utterance(kOwner, nextTake_++));
    disk.StallNextCreate();
    host_.Engine().AutoLearn(kSure);
    ASSERT_TRUE(disk.WaitUntilStalled());
  }

  int32_t ReLearnResult() {
    // Only a host that is re-enrolling is told the outcome.
    host_.SetParameter(R"({"set_reenroll": true})");
    const int32_t result = host_.Learn(R"({"set_relearn": 1})");
    host_.SetParameter(R"({"set_reenroll": false})");
    return result;
  }

  const Learner& learner_ = std::get<0>(GetParam());
  const bool inTa_ = std::get<1>(GetParam());
  ScopedKeyStore keyStore_;
  const TempDir trustedStorage_;
  Sim::TeeControl tee_{trustedStorage_.Path()};
  Host host_{learner_.scorer};
  int nextTake_ = kFirstLearnedTake;
};

TEST_P(LearningTest, TheOwnersLaterTakesScoreHigherAndStillDoAfterARestart) {
  Start();
  const std::vector<float> before = LaterScores("EnrollModelScore");
  LearnModels(kOwner, 2);

  const std::vector<float> after = LaterScores();
  EXPECT_THAT(after, testing::Pointwise(testing::Gt(), before));
  for (const int impostor : {0, 4, 6, 7}) {
    EXPECT_FALSE(host_.Verify(Utterance(impostor, 50)).accepted) << "speaker " << impostor;
  }

  ASSERT_EQ(host_.Restart(), 0);
  EXPECT_THAT(LaterScores(), testing::Pointwise(testing::FloatNear(0.02F), after));
}

TEST_P(LearningTest, AnImpostorIsNeverLearnedEvenIfTheHostAsks) {
  Start();
  for (const int impostor : {0, 4, 7}) WakeUp(impostor, 2);
  EXPECT_THAT(Kept(""), IsEmpty());
  EXPECT_THAT(LearnedModels(), IsEmpty());

  LearnModels(kOwner, 1);
  const std::vector<std::string> owners = Kept("");
  for (const int impostor : {0, 4, 7}) WakeUp(impostor, 2);
  EXPECT_EQ(Kept(""), owners);
}

TEST_P(LearningTest, ReLearningRebuildsTheModelsFromTheBackups) {
  Start();
  // A GMM depends on the order of its sets, which the stamps of a single second do not keep.
  LearnModels(kOwner, HasGmm() ? 1 : 2);
  const std::vector<float> scores = LaterScores();
  const size_t modelCount = LearnedModels().size();
  const std::vector<std::string> backups = Kept("backup/");

  for (const std::string& model : Kept(".pb")) {
    std::filesystem::remove(host_.Stored("autolearn/" + model));
  }
  for (const std::string& model : ListFiles(trustedStorage_.Path())) {
    if (!Has(model, "enroll_model")) std::filesystem::remove(trustedStorage_ / model);
  }
  ASSERT_THAT(LearnedModels(), IsEmpty());
  ASSERT_EQ(host_.Restart(), 0);

  EXPECT_EQ(ReLearnResult(), 0);
  EXPECT_THAT(LearnedModels(), SizeIs(modelCount));
  EXPECT_EQ(Kept("backup/"), backups);
  EXPECT_THAT(LaterScores(), testing::Pointwise(testing::FloatNear(0.02F), scores));
}

TEST_P(LearningTest, TheOwnerIsNotLockedOutByAReLearningThatFails) {
  Start();
  LearnModels(kOwner, 1);
  for (const std::string& recording : Kept("backup/")) {
    WriteFile(host_.Stored("autolearn/" + recording), "");
  }
  // The fused learner does not tell.
  EXPECT_EQ(ReLearnResult(), learner_.algTypes.size() > 1 ? 0 : -1);
  LaterScores();
}

TEST_P(LearningTest, EveryQueueStaysWithinItsCapacity) {
  Start();
  LearnModels(kOwner, kModelCapacity + 2);

  const size_t scorers = learner_.algTypes.size();
  std::set<std::string> backupSets;
  for (const std::filesystem::path file : Kept("backup/")) {
    backupSets.insert(file.parent_path().parent_path());
  }
  EXPECT_THAT(backupSets, SizeIs(kModelCapacity * scorers));
  EXPECT_THAT(LearnedModels(), SizeIs(learner_.modelsAtCapacity));
  EXPECT_LE(Kept(".pcm").size() - Kept("backup/").size(), scorers) << "only one should be left";

  const Json::Value history = host_.History();
  EXPECT_LE(history["FilterInfo"]["AlgType_1"].size(), kModelCapacity * kTakesPerModel);
  EXPECT_LE(history["Energy"].size(), 1 + kTakesPerModel);
}

TEST_P(LearningTest, NoRecordingLiesInTheClear) {
  Start({{"EngineConfig.EnablePcmEncrypt", "true"}});
  LearnModels(kOwner, 1);
  EXPECT_EQ(ReLearnResult(), 0);
  WakeUp(kOwner, 1);

  EXPECT_THAT(LearnedModels(), testing::Not(IsEmpty()));
  EXPECT_GE(Kept("backup/").size(), kTakesPerModel);
  for (const std::string& file : ListFiles(host_.Stored())) {
    if (file.ends_with(".pb") || file.starts_with("zun_") || file == "enroll/enrolment") continue;
    const auto plain = TestKeyStoreListener::Unseal(ReadFile(host_.Stored(file)));
    ASSERT_TRUE(plain) << file;
    EXPECT_FALSE(TestKeyStoreListener::Unseal(*plain)) << file << " is encrypted twice";
  }
}

TEST_P(LearningTest, TheEngineServesOnWhileALearningRuns) {
  Start();
  FaultyFileSystem disk(host_.Stored("autolearn"));
  StallLearning(disk);

  EXPECT_TRUE(host_.Verify(Utterance(kOwner, 50)).accepted);
  EXPECT_FALSE(host_.Verify(Utterance(0, 50)).accepted);
  for (int i = 0; i < 150; ++i) host_.SetParameter(R"({"set_sensibility": 2})");
  host_.Engine().AutoLearn(R"({"set_relearn": 1, "set_encrypt": 1})");
  EXPECT_THAT(host_.TakeReplies(), IsEmpty());
  EXPECT_EQ(host_.History()["set_encrypt"].asInt(), 0);

  disk.Heal();
  host_.Await(IZunEngine::ENGINE_MSG_AUTO_LEARN_RESULT);
  EXPECT_THAT(LearnedModels(), testing::Not(IsEmpty()));
  EXPECT_THAT(host_.TakeReplies(), IsEmpty());
}

TEST_P(LearningTest, ACommitDuringALearningLeavesNothingOfTheOldSpeaker) {
  Start();
  FaultyFileSystem disk(host_.Stored("autolearn"));
  StallLearning(disk);
  for (int take = 0; take < 3; ++take) ASSERT_EQ(host_.Enroll(Utterance(kNextOwner, take)), 0);
  host_.Engine().CommitModel("");
  disk.Heal();

  EXPECT_EQ(host_.Await(IZunEngine::ENGINE_MSG_COMMIT_MODEL_RESULT).firstArg, 0);
  host_.Await(IZunEngine::ENGINE_MSG_AUTO_LEARN_RESULT);
  EXPECT_THAT(Kept(""), IsEmpty());
  EXPECT_THAT(LearnedModels(), IsEmpty());
  EXPECT_FALSE(host_.Verify(Utterance(kOwner, 50)).accepted);

  LearnModels(kNextOwner, 1);
  EXPECT_THAT(LearnedModels(), testing::Not(IsEmpty()));
}

// Refused for want of a model, a commit leaves the engine as it was, and does not wait for the
// learning.
TEST_P(LearningTest, ARefusedCommitLeavesALearningRunning) {
  Start();
  FaultyFileSystem disk(host_.Stored("autolearn"));
  StallLearning(disk);
  ASSERT_EQ(host_.Enroll(Utterance(kNextOwner, 0)), 0);
  host_.Engine().CommitModel("");
  EXPECT_EQ(host_.Await(IZunEngine::ENGINE_MSG_COMMIT_MODEL_RESULT).firstArg,
            ERROR_CODE_NO_ENROLL_MODEL);
  disk.Heal();
  host_.Await(IZunEngine::ENGINE_MSG_AUTO_LEARN_RESULT);
  EXPECT_THAT(LearnedModels(), testing::Not(IsEmpty()));
}

TEST_P(LearningTest, AnUtteranceVerifiedBeforeACommitIsNotLearnedAfterIt) {
  Start();
  ASSERT_TRUE(host_.Verify(Utterance(kOwner, 50)).accepted);
  ASSERT_EQ(host_.EnrollSpeaker(kNextOwner).firstArg, 0);
  EXPECT_EQ(host_.Learn(kSure), 0);
  EXPECT_THAT(Kept(""), IsEmpty());
}

TEST_P(LearningTest, ReleaseLetsARunningLearningFinish) {
  Start();
  FaultyFileSystem disk(host_.Stored("autolearn"));
  StallLearning(disk);
  std::future<void> released = std::async(std::launch::async, [this] { host_.Engine().Release(); });
  disk.Heal();
  released.get();
  EXPECT_THAT(LearnedModels(), testing::Not(IsEmpty()));

  // Its result must not be taken for that of the next learning.
  ASSERT_EQ(host_.Init(), 0);
  host_.TakeReplies();
  WakeUp(kOwner, 1);
  EXPECT_THAT(host_.TakeReplies(), IsEmpty());
  LaterScores();
}

std::string NameOf(const testing::TestParamInfo<LearningTest::ParamType>& row) {
  return std::string(std::get<0>(row.param).name) + (std::get<1>(row.param) ? "InTa" : "Local");
}

INSTANTIATE_TEST_SUITE_P(, LearningTest,
                         testing::Combine(testing::ValuesIn(kLearners), testing::Bool()), NameOf);

// Once the x-vector has learned, it judges by its learned models; a take that they reject may still
// be accepted by the GMM, and must then show the x-vector's score as it does before learning.
class FusedLearningTest : public LearningTest {};

TEST_P(FusedLearningTest, EveryAcceptanceCarriesTheXvectorsScore) {
  Start({{"EngineConfig.EnableGmmVerifyResult", "true"}});
  LearnModels(kOwner, 2);
  // A voice that the learned models no longer take for the owner's, as with a cold.
  host_.Models().Override({{"ModelConfig.Xvector[0].LearnModelThreshold", "[[1000, 1000, 1000]]"}});
  ASSERT_EQ(host_.Restart(), 0);
  int accepted = 0;
  for (const int speaker : {kOwner, kNextOwner, 0, 4}) {
    for (int take = 50; take < 60; ++take) {
      const Host::Verdict verdict = host_.Verify(Utterance(speaker, take));
      if (!verdict.accepted) continue;
      ++accepted;
      EXPECT_TRUE(verdict.details["IsConfidenceScoreValid"].asBool())
          << "speaker " << speaker << ", take " << take << ": " << verdict.details.toStyledString();
    }
  }
  EXPECT_GT(accepted, 0);
}

INSTANTIATE_TEST_SUITE_P(, FusedLearningTest,
                         testing::Combine(testing::Values(kLearners[4]), testing::Bool()), NameOf);

// The backups of another filter strategy, which NSS takes over when it learns again.
using OlderBackupsTest = LearningTest;

TEST_P(OlderBackupsTest, NssTakesOverEveryRecordingEvenIntoSetsOfNoCapacity) {
  Start();
  LearnModels(kOwner, 2);
  const std::multiset<std::string> learned = BackedUpRecordings("backup/");
  ASSERT_THAT(learned, SizeIs(2 * kTakesPerModel));

  host_.Models().Override(kNss);
  host_.Models().Override(
      {{"AutoLearnerConfig.Xvector.HighAlgModelCfg", "[40, 10000, 10000, 3, 0, 1]"},
       {"AutoLearnerConfig.Xvector.HighAsrModelCfg", "[40, 10000, 10000, 3, 0, 1]"}});
  ASSERT_EQ(host_.Restart(), 0);
  EXPECT_EQ(ReLearnResult(), 0);
  const std::multiset<std::string> kept = BackedUpRecordings("backup/high_a");
  EXPECT_TRUE(kept == learned) << kept.size() << " kept of " << learned.size();
}

TEST_P(OlderBackupsTest, NssTakesOverEveryOlderSetAfterATakeOverThatFailedAtAnyStep) {
  Start();
  LearnModels(kOwner, 2);
  const std::multiset<std::string> learned = BackedUpRecordings("backup/");
  host_.Models().Override(kNss);
  host_.Shutdown();
  const TempDir saved;
  for (const std::string& dir : {host_.Info().dataDir, trustedStorage_.Path()}) {
    fs::copy(dir, saved / fs::path(dir).filename().string(), fs::copy_options::recursive);
  }

  const auto restore = [&] {
    for (const std::string& dir : {host_.Info().dataDir, trustedStorage_.Path()}) {
      for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
      fs::copy(saved / fs::path(dir).filename().string(), dir, fs::copy_options::recursive);
    }
    tee_.Restart();
    return host_.Restart();
  };
  std::vector<std::string> calls;
  if (kStride > 1) {
    ASSERT_EQ(restore(), 0);
    const FaultyFileSystem disk(host_.Stored("autolearn"));
    ASSERT_EQ(ReLearnResult(), 0);
    calls = disk.History();
    host_.Shutdown();
  }

  for (int n = 1;; n = NextStep(calls, n, kStride)) {
    SCOPED_TRACE(n);
    ASSERT_EQ(restore(), 0);
    FaultyFileSystem disk(host_.Stored("autolearn"));
    disk.FailNth(FaultyFileSystem::kAny, n);
    const int32_t failed = ReLearnResult();
    const bool struck = disk.Faults() > 0;
    disk.Heal();
    // Asked again, as a host does that got a failure.
    EXPECT_EQ(ReLearnResult(), 0);
    std::vector<std::string> older = Kept("backup/");
    std::erase_if(older, [](const std::string& file) { return Has(file, "backup/high_a"); });
    EXPECT_THAT(older, IsEmpty());
    EXPECT_TRUE(BackedUpRecordings("backup/high_a") == learned);
    host_.Shutdown();
    if (HasFailure()) break;
    if (!struck) {
      EXPECT_EQ(failed, 0);
      break;
    }
  }
}

// XvectorAveraged, whose filter keeps no NSS sets.
INSTANTIATE_TEST_SUITE_P(, OlderBackupsTest,
                         testing::Combine(testing::Values(kLearners[1]), testing::Bool()), NameOf);

}  // namespace
}  // namespace Tonmerk::Testing
