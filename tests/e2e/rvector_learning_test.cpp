// Automatic learning of the r-vector scorer as a host sees it. Unlike the other learners it serves
// several users, so each test also has a bystander whose data must not change.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "device/tee/tee_control.h"
#include "support/faulty_file_system.h"
#include "support/host.h"
#include "support/key_store_listener.h"

namespace Tonmerk::Testing {
namespace {

using Sim::TeeCall;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;
using testing::UnorderedElementsAreArray;
using Names = std::vector<std::string>;
using Zun::IZunEngine;

constexpr int kOwner = 2;
constexpr int kBystander = 5;
constexpr int kTakesPerModel = 3;  // As the model tool configures it.
constexpr int kModelCapacity = 2;
constexpr int kNetworkComputers = 30;  // All that a process may have.

constexpr char kReLearn[] = R"({"set_relearn": 1, "set_reenroll_wakeup_phrase": ["TuvoTuvo"]})";

auto NoneOf(const Names& names) { return testing::Not(testing::AnyOfArray(names)); }

Buffer FreeSpeech(int speaker, int take) {
  Buffer speech = Utterance(speaker, take, 1);
  speech->text = "Default";
  speech->textType = Zun::TEXT_TYPE_TI;
  return speech;
}

class RvectorLearning : public testing::TestWithParam<bool> {
 protected:
  void Configure(const ConfigOverrides& config) {
    host_.Info().textDirMap = R"({"WakeupPhraseDirMap":[{"Text":"TuvoTuvo","Directory":"td1"}]})";
    host_.Models().Override(
        {{"EngineConfig.EnableAutoLearn", "true"},
         {"EngineConfig.AlgModelInSafeZone", inTa_ ? "true" : "false"},
         {"AutoLearnerConfig.Xvector.ModelConfigNum", std::to_string(kModelCapacity)}});
    host_.Models().Override(config);
    Restart();
  }

  void Start(const ConfigOverrides& config = {}) {
    Configure(config);
    bystander_ = host_.EnrollSpeaker(kBystander).text;
    owner_ = host_.EnrollSpeaker(kOwner).text;
    ASSERT_NE(bystander_, owner_);
  }

  // The owner, by the phrase and by free speech, with this share of the phrase's score in the
  // fused score that decides learning: without and with echo cancellation.
  void EnrolPhraseAndFreeSpeech(const std::string& phraseShare) {
    Configure({{"EngineConfig.AlgConfig[0].TextAlgType", "2"},
               {"ModelConfig.Xvector[0].AecTDScoreRation", phraseShare}});
    for (int take = 0; take < 3; ++take) {
      ASSERT_EQ(host_.Enroll(Utterance(kOwner, take)), 0);
      ASSERT_EQ(host_.Enroll(FreeSpeech(kOwner, take)), 0);
    }
    ASSERT_EQ(host_.Commit().firstArg, 0);
  }

  void Restart() {
    ASSERT_EQ(host_.Restart(), 0);
    const std::string count = std::to_string(host_.Info().enrollNum);
    ASSERT_EQ(host_.Engine().UpdateConfig(
                  R"({"WakeupPhrase": "TuvoTuvo", "ZunTextPhrase": "Default", "EnrollNum": )" +
                  count + "}"),
              0);
  }

  // Wake-ups with fresh takes, after each of which the host asks for learning.
  void WakeUp(int speaker, int times) {
    for (int i = 0; i < times; ++i) {
      host_.Verify(Utterance(speaker, nextTake_++));
      host_.Learn();
    }
  }

  void ExpectRecognized(int speaker, int take = 50) {
    const Host::Verdict verdict = host_.Verify(Utterance(speaker, take));
    EXPECT_TRUE(verdict.accepted);
    EXPECT_EQ(verdict.details["UserIdStr"], speaker == kOwner ? owner_ : bystander_);
  }

  // The mean score of takes that are never learned from, each by the better of the enrolled model
  // and the learned ones. This scorer's scores show only in the statistics of learning, so learning
  // is asked for while it cannot keep anything.
  double LaterScore(int speaker, bool hasLearned) {
    FaultyFileSystem disk(host_.Stored("autolearn"));
    disk.FailEvery(FaultyFileSystem::kCreate);
    constexpr int kTakes[] = {50, 51, 52, 53};
    double sum = 0;
    for (const int take : kTakes) {
      ExpectRecognized(speaker, take);
      host_.Learn();
      const Json::Value scores = host_.History()["PelmorLearnInfo"]["AlgType_3"];
      sum += std::max(std::stod(scores["EnrollModelScore"].asString()),
                      hasLearned ? std::stod(scores["LearnModelScore"].asString()) : 0.0);
    }
    return sum / std::size(kTakes);
  }

  // The files of the learning tree whose paths contain `part`.
  std::vector<std::string> Kept(const std::string& part = "") const {
    std::vector<std::string> files = ListFiles(host_.Stored("autolearn"));
    std::erase_if(files, [&](const std::string& f) { return f.find(part) == std::string::npos; });
    return files;
  }

  // The names of everybody's learned models.
  Names Stored() const {
    Names names;
    for (const std::string& model : inTa_ ? tee_.Models() : Kept(".pb")) {
      names.push_back(model.substr(model.find_last_of(":/") + 1));
    }
    std::erase(names, "rvector_ta_model.pb");
    return names;
  }

  // The same as the registry lists them: user by user, and oldest first.
  Names Listed() const {
    const Json::Value registry = ParseJson(ReadFile(host_.Stored("zun_models_info.json")));
    Names names;
    for (const Json::Value& user : registry["ZunModelsInfo"]) {
      for (const Json::Value& text : {user["Type0"][0], user["Type1"]}) {
        for (const Json::Value& name : text["LearnModelInfo"]) names.push_back(name.asString());
      }
    }
    return names;
  }

  Names Learned() const {
    Names listed = Listed();
    EXPECT_THAT(Stored(), UnorderedElementsAreArray(listed));
    return listed;
  }

  int32_t ReLearn(const char* request = kReLearn) {
    // Only a host that is re-enrolling is told the outcome.
    host_.SetParameter(R"({"set_reenroll": true})");
    return host_.Learn(request);
  }

  const bool inTa_ = GetParam();
  ScopedKeyStore keyStore_;
  const TempDir trustedStorage_;
  Sim::TeeControl tee_{trustedStorage_.Path()};
  Host host_{kRvectorScorer};
  std::string owner_;
  std::string bystander_;
  int nextTake_ = 10;
};

TEST_P(RvectorLearning, TheOwnerScoresHigherAfterTheNextInit) {
  host_.Info().enrollNum = 1;  // Leaves something to learn.
  Start({{"EngineConfig.EnablePcmEncrypt", "true"}});
  const double owner = LaterScore(kOwner, false);
  const double bystander = LaterScore(kBystander, false);
  WakeUp(kOwner, 2 * kTakesPerModel + 1);
  Restart();

  EXPECT_THAT(Learned(), SizeIs(2));
  EXPECT_GT(LaterScore(kOwner, true), owner);
  EXPECT_EQ(LaterScore(kBystander, false), bystander);
  EXPECT_EQ(Kept("ivector/" + owner_ + "/td/td1/"), Kept());
  EXPECT_THAT(Kept(".pcm"), SizeIs(2 * kTakesPerModel + 1));
  // No recording in the data directory, learned or enrolled, lies in the clear or is sealed twice.
  for (const std::string& file : ListFiles(host_.Stored())) {
    if (file.ends_with(".pb") || file.starts_with("zun_")) continue;
    const auto plain = TestKeyStoreListener::Unseal(ReadFile(host_.Stored(file)));
    ASSERT_TRUE(plain) << file;
    EXPECT_FALSE(TestKeyStoreListener::Unseal(*plain)) << file << " is encrypted twice";
  }
}

TEST_P(RvectorLearning, KeepsNoImpostorAndNoNoisyUtterance) {
  Start();
  for (const int impostor : {0, 4, 7}) {
    // Right after the owner, who is still the current user.
    ASSERT_TRUE(host_.Verify(Utterance(kOwner, 50)).accepted);
    WakeUp(impostor, 2);
  }
  const Buffer noisy = Utterance(kOwner, 50);
  noisy->snr = 10;  // The limit itself.
  host_.Verify(noisy);
  host_.Learn();
  EXPECT_THAT(Kept(), IsEmpty());
}

TEST_P(RvectorLearning, LearnsThePhraseAndFreeSpeechApartWhenTheirFusedScoreIsHigh) {
  // The share of the phrase's score is all of it, or with echo cancellation none.
  EnrolPhraseAndFreeSpeech("[1, 0]");
  const auto wakeUp = [this](int freeSpeaker) {
    ++nextTake_;
    host_.VerifyPair(Utterance(kOwner, nextTake_), FreeSpeech(freeSpeaker, nextTake_));
    host_.Learn();
  };

  host_.SetParameter(R"({"set_aec_flag": 1})");
  wakeUp(kBystander);
  EXPECT_THAT(Kept(), IsEmpty());
  for (int i = 0; i < kTakesPerModel; ++i) wakeUp(kOwner);
  EXPECT_THAT(Kept("/td/td1/backup/"), SizeIs(kTakesPerModel));
  EXPECT_THAT(Kept("/ti/backup/"), SizeIs(kTakesPerModel));
  const Names learned = Learned();
  ASSERT_THAT(learned, SizeIs(2));

  // Without phrases, only free speech is learned again.
  EXPECT_EQ(ReLearn(R"({"set_relearn": 1, "set_reenroll_wakeup_phrase": []})"), 0);
  EXPECT_THAT(Learned(), ElementsAre(learned[0], NoneOf(learned)));
}

TEST_P(RvectorLearning, KeepsEachUsersNewestModelsUntilTheLimitOfLearnings) {
  Start({{"AutoLearnerConfig.Xvector.LearnFrequencyControl", "3"}});
  WakeUp(kBystander, kTakesPerModel);
  WakeUp(kOwner, kModelCapacity * kTakesPerModel);
  const Names full = Learned();
  ASSERT_THAT(full, SizeIs(1 + kModelCapacity));

  WakeUp(kOwner, kTakesPerModel);
  const Names last = Learned();
  EXPECT_THAT(last, ElementsAre(full[0], full[2], NoneOf(full)));

  WakeUp(kOwner, kTakesPerModel);
  EXPECT_EQ(Learned(), last);
  EXPECT_THAT(Kept(".pcm"), SizeIs((1 + kModelCapacity) * kTakesPerModel));
}

TEST_P(RvectorLearning, LearnsNothingWithACapacityOfZero) {
  Start({{"AutoLearnerConfig.Xvector.ModelConfigNum", "0"}});
  WakeUp(kOwner, kTakesPerModel);
  EXPECT_THAT(Kept(), IsEmpty());
  EXPECT_THAT(Learned(), IsEmpty());
}

TEST_P(RvectorLearning, ReLearningRebuildsTheCurrentUsersModelsFromTheBackups) {
  Start();
  WakeUp(kBystander, kTakesPerModel);
  WakeUp(kOwner, 2 * kTakesPerModel);
  Restart();
  const Names old = Learned();
  const double score = LaterScore(kOwner, true);

  // A phrase that nobody enrolled has nothing to learn, and must not end learning for the other.
  EXPECT_EQ(ReLearn(R"({"set_relearn": 1, "set_reenroll_wakeup_phrase": ["TuvoTuvo", "Hi"]})"), 0);
  EXPECT_THAT(Learned(), ElementsAre(old.at(0), NoneOf(old), NoneOf(old)));
  WakeUp(kOwner, 1);
  EXPECT_THAT(Kept(owner_ + "/td/td1/train_"), SizeIs(1));

  Restart();
  EXPECT_NEAR(LaterScore(kOwner, true), score, 0.02);
}

// A model of a phrase holds one of the process's few network computers, so a re-learning keeps
// none but that of the engine's own phrase.
TEST_P(RvectorLearning, ReLearningManyPhrasesLeavesTheNetworkComputersToOtherEngines) {
  Configure({});
  owner_ = host_.EnrollSpeaker(kOwner).text;
  Json::Value request = ParseJson(kReLearn);
  for (int i = 0; i < kNetworkComputers; ++i) {
    request["set_reenroll_wakeup_phrase"].append("Phrase" + std::to_string(i));
  }
  EXPECT_EQ(ReLearn(request.toStyledString().c_str()), 0);

  Host other{kRvectorScorer};
  ASSERT_EQ(other.Init(), 0);
  ASSERT_EQ(other.Engine().UpdateConfig(R"({"WakeupPhrase": "TuvoTuvo", "EnrollNum": 3})"), 0);
  ASSERT_EQ(other.EnrollSpeaker(kOwner).firstArg, 0);
  EXPECT_TRUE(other.Verify(Utterance(kOwner, 50)).accepted);
  ExpectRecognized(kOwner);
}

TEST_P(RvectorLearning, APhraseThatIsListedTwiceHasItsBackupsEncryptedOnce) {
  Start();
  WakeUp(kOwner, kTakesPerModel);
  const std::string backup = host_.Stored("autolearn/" + Kept("backup/").at(0));
  const std::string plain = ReadFile(backup);

  Configure({{"EngineConfig.EnablePcmEncrypt", "true"}});
  ExpectRecognized(kOwner);
  EXPECT_EQ(ReLearn(R"({"set_relearn": 1, "set_encrypt": 1,
                        "set_reenroll_wakeup_phrase": ["TuvoTuvo", "TuvoTuvo"]})"),
            0);
  EXPECT_TRUE(TestKeyStoreListener::Unseal(ReadFile(backup)) == plain);
}

// Free speech is re-learned by its own learner, whether or not the request lists it as a phrase.
TEST_P(RvectorLearning, FreeSpeechListedAsAPhraseHasItsBackupsEncryptedOnce) {
  // The share of the phrase's score is none, so free speech alone lets an utterance be learned.
  EnrolPhraseAndFreeSpeech("[0, 0]");
  for (int i = 0; i < kTakesPerModel; ++i) {
    ++nextTake_;
    host_.VerifyPair(Utterance(kOwner, nextTake_), FreeSpeech(kOwner, nextTake_));
    host_.Learn();
  }
  const std::string backup = host_.Stored("autolearn/" + Kept("/ti/backup/").at(0));
  const std::string plain = ReadFile(backup);

  Configure({{"EngineConfig.EnablePcmEncrypt", "true"}});
  ASSERT_TRUE(host_.VerifyPair(Utterance(kOwner, 50), FreeSpeech(kOwner, 50)).accepted);
  EXPECT_EQ(ReLearn(R"({"set_relearn": 1, "set_encrypt": 1,
                        "set_reenroll_wakeup_phrase": ["Default", "TuvoTuvo"]})"),
            0);
  EXPECT_TRUE(TestKeyStoreListener::Unseal(ReadFile(backup)) == plain);
}

TEST_P(RvectorLearning, AReLearningThatFailsSaysSoAndLocksNobodyOut) {
  Start();
  WakeUp(kOwner, kTakesPerModel);
  EXPECT_EQ(ReLearn(R"({"set_relearn": 1})"), ERROR_CODE_FAILED);
  Restart();
  EXPECT_EQ(ReLearn(), ERROR_CODE_FAILED) << "nobody has spoken yet";
  EXPECT_THAT(Learned(), SizeIs(1));

  ExpectRecognized(kOwner);
  for (const std::string& file : Kept("backup/")) WriteFile(host_.Stored("autolearn/" + file), "");
  EXPECT_EQ(ReLearn(), ERROR_CODE_FAILED);
  EXPECT_THAT(Learned(), IsEmpty());
  Restart();
  ExpectRecognized(kOwner);
}

TEST_P(RvectorLearning, TheRegistryNamesWhatIsStoredWhicheverStepFails) {
  Start();
  WakeUp(kOwner, kModelCapacity * kTakesPerModel);
  host_.Verify(Utterance(kOwner, 50));
  // A re-learning takes every step that drops or saves a model.
  const auto relearn = [this] {
    ReLearn();
    // Only the trusted application may lack a model that is listed.
    EXPECT_THAT(Stored(), testing::IsSubsetOf(Listed()));
    EXPECT_TRUE(inTa_ || Stored().size() == Listed().size());
  };
  for (int n = 1;; ++n) {
    FaultyFileSystem disk(host_.Stored());
    disk.FailNth(FaultyFileSystem::kRename, n);
    relearn();
    if (disk.Faults() == 0) break;
  }
  for (const TeeCall call : {TeeCall::kRemove, TeeCall::kSave}) {
    tee_.Fail(call);
    relearn();
    tee_.Heal();
  }
  EXPECT_EQ(ReLearn(), 0);
  EXPECT_THAT(Learned(), SizeIs(kModelCapacity));
}

TEST_P(RvectorLearning, ADeletionDuringALearningLeavesNothingOfThatUser) {
  Start();
  WakeUp(kBystander, kTakesPerModel);
  const Names bystanders = Learned();
  WakeUp(kOwner, 2 * kTakesPerModel - 1);

  // Stalled before it stores the recording that completes a training set.
  host_.Verify(Utterance(kOwner, nextTake_++));
  FaultyFileSystem disk(host_.Stored("autolearn"));
  disk.StallNextCreate();
  host_.Engine().AutoLearn(R"({"set_is_high_pcm_confidence": false})");
  ASSERT_TRUE(disk.WaitUntilStalled());
  EXPECT_TRUE(host_.Verify(Utterance(kOwner, 50)).accepted);
  host_.Engine().DeleteUserInfo(R"({"delete_user_info": [")" + owner_ + R"(", "..", ""]})");
  disk.Heal();

  EXPECT_EQ(ParseJson(host_.Await(IZunEngine::ENGINE_MSG_DELETE_USER_INFO_RESULT)
                          .text)["deleted_succ_user_id"][0],
            owner_);
  host_.Await(IZunEngine::ENGINE_MSG_AUTO_LEARN_RESULT);
  host_.Learn();
  EXPECT_FALSE(std::filesystem::exists(host_.Stored("autolearn/ivector/" + owner_)));
  EXPECT_EQ(Kept(bystander_), Kept());
  EXPECT_EQ(Learned(), bystanders);
  Restart();
  EXPECT_FALSE(host_.Verify(Utterance(kOwner, 50)).accepted);
  ExpectRecognized(kBystander);
}

// The trusted application outlives the data directory, so a newcomer may be given the index of a
// user whom the engine has forgotten, and must inherit nothing that was learned of them.
TEST_P(RvectorLearning, ANewcomerInheritsNothingOfAForgottenUser) {
  host_.Info().enrollNum = 1;  // Leaves something to learn.
  Configure({});
  owner_ = host_.EnrollSpeaker(kOwner).text;
  WakeUp(kOwner, 2 * kTakesPerModel + 1);
  ASSERT_THAT(Learned(), SizeIs(2));
  std::filesystem::remove_all(host_.Stored());
  Restart();

  tee_.Fail(TeeCall::kRemove);
  Reply commit = host_.EnrollSpeaker(kBystander);
  tee_.Heal();
  if (inTa_) {
    EXPECT_EQ(commit.firstArg, ERROR_CODE_FAILED) << "the index could not be cleared";
    commit = host_.EnrollSpeaker(kBystander);
  }
  ASSERT_EQ(commit.firstArg, 0);
  bystander_ = commit.text;
  WakeUp(kBystander, kTakesPerModel);
  Restart();
  EXPECT_THAT(Learned(), SizeIs(1));
  for (int take = 50; take < 55; ++take) {
    EXPECT_FALSE(host_.Verify(Utterance(kOwner, take)).accepted) << take;
  }
  ExpectRecognized(kBystander);
}

INSTANTIATE_TEST_SUITE_P(, RvectorLearning, testing::Bool(),
                         [](const auto& row) { return row.param ? "InTa" : "Local"; });

}  // namespace
}  // namespace Tonmerk::Testing
