// The r-vector scorer through libzun.so, with models in files and in the trusted application.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "device/npu/npu_control.h"
#include "device/tee/tee_control.h"
#include "support/deployment.h"
#include "support/faulty_file_system.h"
#include "support/rvector_host.h"

namespace Tonmerk::Testing {
namespace {

using Sim::TeeCall;
using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr int kAnn = 1;
constexpr int kBob = 2;
constexpr int kStranger = 3;

// Each phrase has a directory of its own, under which its recordings are stored. Tests that use
// this map must set it before Start, since SetUp has by then started the host without it.
constexpr char kThreePhrases[] = R"({"WakeupPhraseDirMap": [
    {"Text": "TuvoTuvo", "Directory": "td1"},
    {"Text": "Second", "Directory": "td2"},
    {"Text": "Third", "Directory": "td3"}]})";

// The parameter says where the models are kept: true for the trusted application, false for files.
// Tests compare snapshots of Voices and RegisteredUsers, which read what is stored, with what
// Identify answers from the running engine.
class RvectorEndToEnd : public testing::TestWithParam<bool> {
 protected:
  // The choice of storage has to be in the model configuration before SetUp starts the engine.
  RvectorEndToEnd() {
    host_.Models().Override({{"EngineConfig.AlgModelInSafeZone", InTa() ? "true" : "false"}});
  }
  void SetUp() override { ASSERT_EQ(host_.Start(), 0); }

  static bool InTa() { return GetParam(); }

  // A refused enrolment fails the test but does not end it, because a function that returns a
  // value cannot use ASSERT. The text is returned even then, and for a duplicate it is the id of
  // the user who is already there.
  std::string Enroll(int speaker) {
    const Reply reply = host_.EnrollUser(speaker);
    EXPECT_EQ(reply.firstArg, 0) << "speaker " << speaker;
    return reply.text;
  }

  // Every model and recording that has been committed, wherever it is.
  std::vector<std::string> Voices() const {
    // With models in files the list from the trusted application adds nothing, so the same
    // snapshot serves both kinds of storage. Takes under enroll/tmp are left out on purpose: they
    // belong to an enrolment that is not committed yet.
    std::vector<std::string> voices = tee_.Models();
    for (const char* dir : {"enroll/ivector/", "enroll/pcm/", "autolearn/"}) {
      for (const std::string& file : ListFiles(host_.Stored(dir))) voices.push_back(dir + file);
    }
    return voices;
  }

  // Parsed afresh from the disk at each call, so it shows what the engine has written and not what
  // it remembers. Without the key the result is a null value, whose size is 0.
  Json::Value RegisteredUsers() const {
    return ParseJson(ReadFile(host_.Stored("zun_models_info.json")))["ZunModelsInfo"];
  }

  // The order of these members matters. The directory must exist before the simulated application
  // takes its path, and the host, declared last, is destroyed first, while the devices it runs on
  // are still there.
  const TempDir secureStorage_;
  Sim::NpuControl npu_;
  Sim::TeeControl tee_{secureStorage_.Path()};
  RvectorHost host_{kFusedScores};
};

INSTANTIATE_TEST_SUITE_P(Storage, RvectorEndToEnd, testing::Bool(),
                         [](const auto& mode) { return mode.param ? "Trusted" : "Local"; });

TEST_P(RvectorEndToEnd, TenUsersAreToldApartAndOutliveADeletionAndARestart) {
  constexpr int kEleventh = 10;
  // Maps a speaker to the id that Identify should answer, where an empty id means that nobody is
  // recognized. expectAll reads the map by reference, so a later change to it changes what is
  // expected.
  std::map<int, std::string> users;
  for (int speaker = 0; speaker < kEleventh; ++speaker) users[speaker] = Enroll(speaker);
  const auto expectAll = [&] {
    for (const auto& [speaker, userId] : users)
      EXPECT_EQ(host_.Identify(speaker), userId) << speaker;
  };
  expectAll();
  EXPECT_EQ(host_.Identify(kEleventh), "");

  const std::vector<std::string> before = Voices();
  const Reply duplicate = host_.EnrollUser(kBob);
  EXPECT_EQ(duplicate.firstArg, ERROR_CODE_NOT_ENROLLED);
  EXPECT_EQ(duplicate.text, users[kBob]);
  // Speakers 0 to 9 fill the ten places, so speaker 10 is refused at the commit. The takes are not
  // lost: the bare Commit further down enrols them.
  EXPECT_EQ(host_.EnrollUser(kEleventh).firstArg, ERROR_CODE_USER_LIMIT);
  EXPECT_EQ(Voices(), before);

  // Nobody has the id 12345, so the request fails as a whole, yet the reply must still name Bob as
  // deleted and he must really be gone.
  const Reply deleted = host_.Delete({users[kBob], "12345"});
  EXPECT_EQ(deleted.firstArg, ERROR_CODE_DELETE_FAILED);
  EXPECT_EQ(ParseJson(deleted.text)["deleted_succ_user_id"],
            ParseJson("[\"" + users[kBob] + "\"]"));
  users[kBob] = "";
  // The enrolment that found no room takes the place, and the index, that has become free.
  const Reply admitted = host_.Commit();
  EXPECT_EQ(admitted.firstArg, 0);
  users[kEleventh] = admitted.text;
  expectAll();

  ASSERT_EQ(host_.Start(), 0);
  expectAll();
}

TEST_P(RvectorEndToEnd, DeletionLeavesNothingOfTheUser) {
  const std::string ann = Enroll(kAnn);
  const std::vector<std::string> annOnly = Voices();
  const std::string bob = Enroll(kBob);
  // Both users enrolled in the same way, so each leaves the same number of models and recordings.
  // This has to be counted before the next line plants one more file for Bob.
  EXPECT_EQ(Voices().size(), 2 * annOnly.size());
  // Stands in for a learned recording, so that the deletion has something to remove from the
  // learning tree without the test going through a learning.
  WriteFile(host_.Stored("autolearn/ivector/" + bob + "/ti/train_high/1.pcm"), "voice");
  ASSERT_EQ(host_.Identify(kBob), bob);

  EXPECT_EQ(host_.Delete({bob}).firstArg, 0);
  EXPECT_EQ(Voices(), annOnly);
  EXPECT_THAT(ListFiles(host_.Stored("enroll/tmp")), IsEmpty());
  EXPECT_THAT(RegisteredUsers().toStyledString(), Not(HasSubstr(bob)));
  const Host::Verdict verdict = host_.VerifyPair(Utterance(kBob, 9), FreeSpeech(kBob, 9));
  EXPECT_FALSE(verdict.accepted);
  EXPECT_EQ(verdict.details["UserIdStr"], "");
  EXPECT_EQ(host_.Identify(kAnn), ann);
}

TEST_P(RvectorEndToEnd, ADeletionRemovesAUserWhomTheRegistryLost) {
  Enroll(kAnn);
  const std::vector<std::string> annOnly = Voices();
  // The registry as it was with Ann alone. Putting it back after Bob's enrolment leaves his models
  // and recordings in storage while no entry names him.
  const std::string annsRegistry = ReadFile(host_.Stored("zun_models_info.json"));
  const std::string bob = Enroll(kBob);
  WriteFile(host_.Stored("autolearn/ivector/" + bob + "/ti/train_high/1.pcm"), "voice");
  std::vector<std::string> bobs = Voices();
  // What remains is Bob's share: everything stored now that was not there when Ann was alone.
  std::erase_if(bobs, [&](const std::string& voice) { return std::ranges::count(annOnly, voice); });
  WriteFile(host_.Stored("zun_models_info.json"), annsRegistry);
  ASSERT_EQ(host_.Start(), 0);

  const Reply deleted = host_.Delete({bob});
  // The answer is a failure with no text, as for an id that is not registered, but the removal
  // must have happened all the same.
  EXPECT_EQ(deleted.firstArg, ERROR_CODE_DELETE_FAILED);
  EXPECT_EQ(deleted.text, "");
  for (const std::string& voice : Voices()) EXPECT_THAT(bobs, Not(Contains(voice)));
}

TEST_P(RvectorEndToEnd, EitherUtteranceDecidesAlone) {
  const std::string ann = Enroll(kAnn);
  // Without being told of a new user, the engine still keeps Ann's free speech out of Bob's model.
  ASSERT_EQ(host_.EnrollTakes(kBob), 0);
  const std::string bob = host_.Commit().text;

  // Two speakers with a phrase and a free utterance each make four verifications, every one with a
  // single utterance. Both models of a user must therefore be able to accept on their own.
  for (const auto& [speaker, userId] : std::map<int, std::string>{{kAnn, ann}, {kBob, bob}}) {
    for (const Buffer& utterance : {Utterance(speaker, 9), FreeSpeech(speaker, 9)}) {
      const Host::Verdict verdict = host_.Verify(utterance);
      EXPECT_TRUE(verdict.accepted);
      EXPECT_EQ(verdict.details["UserIdStr"], userId);
      EXPECT_EQ(verdict.details["IsConfidenceScoreValid"], false);
    }
  }
  EXPECT_FALSE(host_.Verify(Utterance(kStranger, 9)).accepted);
  EXPECT_FALSE(host_.Verify(FreeSpeech(kStranger, 9)).accepted);
}

TEST_P(RvectorEndToEnd, ARefusedEnrolmentIsNoPartOfTheNext) {
  const std::string ann = Enroll(kAnn);
  const size_t voicesOfOne = Voices().size();
  ASSERT_EQ(host_.EnrollUser(kAnn).firstArg, ERROR_CODE_NOT_ENROLLED);

  ASSERT_EQ(host_.EnrollTakes(kBob), 0);
  ASSERT_EQ(host_.Commit().firstArg, 0);
  // Had the refused takes stayed in the enrolment, Bob would have more recordings than Ann, and
  // the total would exceed twice hers.
  EXPECT_EQ(Voices().size(), 2 * voicesOfOne);
  // With Ann's own models gone, only a model of Bob's that was made partly from her takes could
  // still accept her.
  ASSERT_EQ(host_.Delete({ann}).firstArg, 0);
  EXPECT_FALSE(host_.Verify(FreeSpeech(kAnn, 9)).accepted);
}

TEST_P(RvectorEndToEnd, TheModelToolsConfigurationHearsOnlyThePhrase) {
  // A host without the fused scores of the fixture's host_. It has its own model configuration, so
  // the choice of storage must be repeated for it.
  RvectorHost plain;
  plain.Models().Override({{"EngineConfig.AlgModelInSafeZone", InTa() ? "true" : "false"}});
  ASSERT_EQ(plain.Start(), 0);
  const Reply ann = plain.EnrollSpeaker(kAnn);
  ASSERT_EQ(ann.firstArg, 0);
  EXPECT_EQ(plain.Verify(Utterance(kAnn, 9)).details["UserIdStr"], ann.text);
  EXPECT_EQ(plain.Identify(kAnn), ann.text);
  EXPECT_EQ(plain.Identify(kStranger), "");
  EXPECT_FALSE(plain.Verify(FreeSpeech(kAnn, 9)).accepted);
  EXPECT_EQ(plain.EnrollSpeaker(kAnn).firstArg, ERROR_CODE_NOT_ENROLLED);
}

// Announcing a new user forgets the phrases until the host names them again. Meanwhile a take of
// another phrase enrols nothing, and a commit of nothing must give out no user id.
TEST_P(RvectorEndToEnd, ACommitOfNoModelRegistersNobody) {
  RvectorHost plain;
  plain.Models().Override({{"EngineConfig.AlgModelInSafeZone", InTa() ? "true" : "false"}});
  ASSERT_EQ(plain.Start(), 0);
  plain.SetParameter(R"({"set_reenroll_new_user_flag": true})");
  const Buffer take = Utterance(kAnn, 0);
  take->text = "Other";
  // Marked as the last take, so the refusal cannot be put down to an enrolment that is still
  // waiting for more.
  take->isEnd = true;
  EXPECT_EQ(plain.Enroll(take), ERROR_CODE_ENROLL_DATA_INVALID);
  const Reply commit = plain.Commit();
  EXPECT_EQ(commit.firstArg, ERROR_CODE_NO_ENROLL_MODEL);
  EXPECT_EQ(commit.text, "");
  EXPECT_THAT(ReadFile(plain.Stored("zun_models_info.json")), Not(HasSubstr("UserId")));

  // Names the phrase again. Until then the flag set above would have Ann's takes refused like the
  // one before.
  plain.Configure();
  const Reply ann = plain.EnrollSpeaker(kAnn);
  ASSERT_EQ(ann.firstArg, 0);
  EXPECT_EQ(plain.Identify(kAnn), ann.text);
}

TEST_P(RvectorEndToEnd, ReEnrolmentReplacesTheModelsAtOnce) {
  const std::string ann = Enroll(kAnn);
  const std::string bob = Enroll(kBob);
  // An id that nobody holds cannot be re-enrolled, and the failure must not create a user under
  // it.
  EXPECT_EQ(host_.EnrollUser(kStranger, "12345").firstArg, ERROR_CODE_FAILED);

  // Another voice altogether, to tell the new models from the old.
  const Reply reply = host_.EnrollUser(kStranger, ann);
  EXPECT_EQ(reply.firstArg, 0);
  EXPECT_EQ(reply.text, ann);
  // The first pass asks the engine that made the commit, so its loaded models must have changed.
  // The second asks after a restart, so the stored ones must have changed too.
  for (const bool restart : {false, true}) {
    ASSERT_EQ(restart ? host_.Start() : 0, 0);
    EXPECT_EQ(host_.Identify(kStranger), ann);
    EXPECT_EQ(host_.Identify(kAnn), "");
    EXPECT_EQ(host_.Identify(kBob), bob);
  }
  // The new voice took over Ann's entry. A third entry would mean that it had been added beside
  // hers.
  EXPECT_EQ(RegisteredUsers().size(), 2U);
}

TEST_P(RvectorEndToEnd, ReEnrolmentCanAddAPhrase) {
  host_.Info().textDirMap = kThreePhrases;
  ASSERT_EQ(host_.Start(), 0);
  const std::string ann = Enroll(kAnn);
  const auto secondPhrase = [](int take) {
    Buffer utterance = Utterance(kAnn, take, 2);
    utterance->text = "Second";
    return utterance;
  };
  // Everything up to the Commit is one re-enrolment of Ann: three takes of the second phrase, then
  // the usual takes of the first phrase and of free speech. The phrase has to be configured before
  // its takes are sent.
  host_.BeginEnrollment(ann);
  host_.Configure("Second");
  for (int take = 0; take < 3; ++take) ASSERT_EQ(host_.Enroll(secondPhrase(take)), 0);
  ASSERT_EQ(host_.EnrollTakes(kAnn), 0);
  ASSERT_EQ(host_.Commit().firstArg, 0);
  // Each phrase, and free speech, keeps the recordings of its model.
  for (const char* kind : {"td/td1", "td/td2", "ti"}) {
    EXPECT_EQ(ListFiles(host_.Stored("enroll/pcm/" + ann + "/" + kind)).size(), 3U) << kind;
  }

  ASSERT_EQ(host_.Start(), 0);
  host_.Configure("Second");
  EXPECT_EQ(host_.Verify(secondPhrase(9)).details["UserIdStr"], ann);
  EXPECT_EQ(host_.Identify(kAnn), ann);
}

// An enrolment takes every phrase that the configuration names, in either order. In the host
// guide's order of requests the takes come before the configuration that names the phrases, and
// those of the second phrase go on with the enrolment that the first one made whole.
TEST_P(RvectorEndToEnd, AnEnrolmentTakesEveryPhraseOfTheConfiguration) {
  host_.Info().textDirMap = kThreePhrases;
  ASSERT_EQ(host_.Start(), 0);
  // Names both phrases, one update after the other. The second update must add to the first and
  // not replace it, or one of the phrases would be missing at the commit.
  const auto configure = [&] {
    host_.Configure();
    host_.Configure("Second");
  };
  // Phrase 0 is the wake-up phrase and phrase 2 the second one. The same number picks the
  // simulated speech, so that sound and text agree.
  const auto take = [](int speaker, int phrase, int number) {
    Buffer said = Utterance(speaker, number, phrase);
    said->text = phrase == 0 ? kWakeupText : "Second";
    return said;
  };
  // How a host may send its takes: free speech with the phrase or in requests of its own, and the
  // phrases named at the commit only or before the takes too.
  struct Order {
    int speaker;
    std::vector<int> phrases;
    bool freeSpeechApart;
    bool namedFirst;
  };
  const auto enroll = [&](const Order& order) {
    configure();
    host_.BeginEnrollment();
    if (order.namedFirst) configure();
    const auto send = [&](const std::vector<Buffer>& buffers) {
      host_.Engine().Enroll(buffers);
      EXPECT_EQ(host_.Await(Zun::IZunEngine::ENGINE_MSG_ENROLL_RESULT).firstArg, 0);
    };
    for (const int phrase : order.phrases) {
      for (int number = 0; number < 3; ++number) {
        const Buffer said = take(order.speaker, phrase, number);
        // Gives each free utterance a take number of its own: 0 to 2 along with phrase 0, and 6 to
        // 8 along with phrase 2. That makes six different recordings, the count expected under
        // "ti" below.
        const Buffer freeSpeech = FreeSpeech(order.speaker, number + 3 * phrase);
        // As the example host marks a phrase's last take.
        said->isEnd = freeSpeech->isEnd = number == 2;
        if (order.freeSpeechApart) {
          send({said});
          send({freeSpeech});
        } else {
          send({said, freeSpeech});
        }
      }
    }
    configure();
    return host_.Commit();
  };

  std::map<int, std::string> users;
  // Four speakers cover both orders of the phrases, takes sent together and apart, and phrases
  // named before the takes or only at the commit. Each order has its own speaker, since a second
  // enrolment of the same voice would be refused as a duplicate.
  for (const Order& order : {Order{kAnn, {0, 2}, false, false}, Order{kBob, {2, 0}, false, false},
                             Order{4, {0, 2}, true, false}, Order{5, {2, 0}, true, true}}) {
    SCOPED_TRACE(order.speaker);
    const Reply reply = enroll(order);
    ASSERT_EQ(reply.firstArg, 0);
    users[order.speaker] = reply.text;
    for (const auto& [kind, count] : {std::pair{"td/td1", 3U}, {"td/td2", 3U}, {"ti", 6U}}) {
      EXPECT_EQ(ListFiles(host_.Stored("enroll/pcm/" + reply.text + "/" + kind)).size(), count)
          << kind;
    }
  }
  for (const auto& [speaker, id] : users) {
    EXPECT_EQ(host_.Identify(speaker), id);
    const Host::Verdict second = host_.VerifyPair(take(speaker, 2, 9), FreeSpeech(speaker, 9));
    EXPECT_TRUE(second.accepted);
    EXPECT_EQ(second.details["UserIdStr"], id);
  }
  EXPECT_EQ(host_.Identify(kStranger), "");
}

TEST_P(RvectorEndToEnd, ACommitThatFailsAtAnyStepLeavesNoUser) {
  const std::string ann = Enroll(kAnn);
  const std::vector<std::string> annOnly = Voices();
  int refusals = 0;
  // Round n lets the nth change to the disk fail, so the failure moves through the commit one step
  // at a time. The loop ends with the first commit that succeeds.
  for (int step = 1;; ++step) {
    SCOPED_TRACE(step);
    host_.BeginEnrollment();
    ASSERT_EQ(host_.EnrollTakes(kBob), 0);
    // Set up only after the takes are stored, so that the count of steps starts with the commit's
    // own changes.
    FaultyFileSystem disk(host_.Stored());
    disk.FailNth(FaultyFileSystem::kAny, step);
    const Reply reply = host_.Commit();
    // What follows the models is bookkeeping, which fails no commit.
    if (reply.firstArg == 0) {
      EXPECT_EQ(host_.Identify(kBob), reply.text);
      break;
    }
    ++refusals;
    // Exactly one fault shows that the commit was refused because of the injected failure and for
    // no other reason.
    ASSERT_EQ(disk.Faults(), 1);
    EXPECT_EQ(Voices(), annOnly);
    EXPECT_EQ(RegisteredUsers().size(), 1U);
  }
  // Guards the test itself: if the first commits already succeeded, the loop would end having
  // checked hardly anything.
  EXPECT_GE(refusals, 10);
  EXPECT_EQ(host_.Identify(kAnn), ann);
}

TEST_P(RvectorEndToEnd, ARefusedReEnrolmentIdLeavesNoRecordingBehind) {
  const std::string ann = Enroll(kAnn);
  const std::vector<std::string> annOnly = Voices();
  // This is not an id the engine gave out but a path that leads to one. The takes are still
  // accepted, and it is the commit that refuses the id and must clear the takes away.
  host_.BeginEnrollment("../" + ann);
  ASSERT_EQ(host_.EnrollTakes(kAnn), 0);
  EXPECT_EQ(host_.Commit().firstArg, ERROR_CODE_FAILED);
  EXPECT_THAT(ListFiles(host_.Stored("enroll/tmp/")), IsEmpty());
  EXPECT_EQ(Voices(), annOnly);
  EXPECT_EQ(host_.Identify(kAnn), ann);
}

// With every change failing from some step on, the disk is left as a crash at that step leaves it.
TEST_P(RvectorEndToEnd, ARestartFinishesADeletionThatWasCutShort) {
  const std::string ann = Enroll(kAnn);
  const std::vector<std::string> annOnly = Voices();
  int finishedByRestart = 0;
  // Tries every second step: 1, 3, 5 and so on. The initial -1 gets the loop started, and it ends
  // once a deletion succeeds, having finished before the failing step was reached.
  for (int step = 1, result = -1; result != 0; step += 2) {
    SCOPED_TRACE(step);
    const std::string bob = Enroll(kBob);
    {
      FaultyFileSystem disk(host_.Stored());
      disk.FailFromNth(FaultyFileSystem::kAny, step);
      result = host_.Delete({bob}).firstArg;
      // The engine is replaced while the disk still fails, so that the old one cannot tidy up on
      // its way out. The disk works again only after this block, when the new engine starts.
      host_.ReplaceEngine();
    }
    ASSERT_EQ(host_.Start(), 0);
    EXPECT_EQ(host_.Identify(kAnn), ann);
    // Two outcomes are allowed. Either Bob is still recognized, in which case the deletion must
    // have reported failure and must work when repeated, or he is gone. Both leave Ann alone, so
    // the next round can enrol Bob again.
    if (host_.Identify(kBob) == bob) {
      EXPECT_NE(result, 0);
      EXPECT_EQ(host_.Delete({bob}).firstArg, 0);
    } else if (result != 0) {
      ++finishedByRestart;
    }
    EXPECT_EQ(Voices(), annOnly);
    ASSERT_EQ(RegisteredUsers().size(), 1U);
  }
  // At least one deletion must have answered with a failure and yet be complete after the restart,
  // or the recovery was never put to the test.
  EXPECT_GT(finishedByRestart, 0);
}

TEST_P(RvectorEndToEnd, TwoEnginesOfOneDataDirectoryKeepEachOthersUsers) {
  RvectorHost second;
  second.Info() = host_.Info();
  // The same directory spelled differently. The engines must still treat it as shared, although
  // the two paths are not equal as strings.
  second.Info().dataDir += "/";
  ASSERT_EQ(second.Start(), 0);
  const std::string ann = Enroll(kAnn);
  // Ann was enrolled by the other engine after this one had started, so it must take notice of her
  // without a restart.
  EXPECT_EQ(second.EnrollUser(kAnn).firstArg, ERROR_CODE_NOT_ENROLLED);
  const std::string bob = second.EnrollUser(kBob).text;

  ASSERT_EQ(host_.Start(), 0);
  EXPECT_EQ(host_.Identify(kAnn), ann);
  EXPECT_EQ(host_.Identify(kBob), bob);
}

TEST_P(RvectorEndToEnd, ACommitIsRefusedUnlessARestartWouldFindEveryPhrase) {
  // "Alias" shares its directory with the wake-up phrase, so an enrolment with both has two
  // phrases for one place.
  host_.Info().textDirMap = R"({"WakeupPhraseDirMap": [
      {"Text": "TuvoTuvo", "Directory": "td1"}, {"Text": "Alias", "Directory": "td1"},
      {"Text": "Second", "Directory": "td2"}, {"Text": "Third", "Directory": "td3"}]})";
  ASSERT_EQ(host_.Start(), 0);
  // Sends one final take of the given phrase, then the usual takes, which include the wake-up
  // phrase. Both are accepted, so it is left to the commit to refuse the combination.
  const auto enrollWith = [&](const std::string& phrase, int speaker, const std::string& userId) {
    host_.BeginEnrollment(userId);
    host_.Configure(phrase);
    const Buffer utterance = Utterance(speaker, 0, 2);
    utterance->text = phrase;
    utterance->isEnd = true;
    EXPECT_EQ(host_.Enroll(utterance), 0);
    EXPECT_EQ(host_.EnrollTakes(speaker), 0);
    return host_.Commit();
  };
  EXPECT_EQ(enrollWith("Alias", kAnn, "").firstArg, ERROR_CODE_CONFIG_INVALID);
  EXPECT_THAT(Voices(), IsEmpty());

  const std::string ann = enrollWith("Second", kAnn, "").text;
  // The trusted application takes no utterance of a third directory in the first place.
  EXPECT_EQ(enrollWith(InTa() ? "Alias" : "Third", kStranger, ann).firstArg,
            ERROR_CODE_CONFIG_INVALID);
  // The refused takes were a stranger's under Ann's id. That she is still recognized shows that
  // her models were not replaced.
  EXPECT_EQ(host_.Identify(kAnn), ann);
}

// As with every scorer, a scoring model that is missing or damaged fails Init, and so does a
// configuration update whose phrase needs it, where the scorer would otherwise score nobody.
TEST_P(RvectorEndToEnd, AMissingOrDamagedScoringModelFailsInitAndTheUpdateThatNeedsIt) {
  host_.Info().textDirMap = kThreePhrases;
  const auto cut = [](const std::string& path) {
    WriteFile(path, ReadFile(path).substr(0, ReadFile(path).size() / 2));
  };
  // Keeps the length and garbles only the content, so a check of the size alone would not notice.
  // The fixed seed gives the same bytes in every run.
  const auto noise = [](const std::string& path) {
    std::mt19937 random(1);
    std::string bytes(ReadFile(path).size(), '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    WriteFile(path, bytes);
  };
  const std::pair<const char*, std::function<void(const std::string&)>> damages[] = {
      {"zun_model_06.pb", [](const std::string& path) { std::filesystem::remove(path); }},
      {"zun_model_04.pb", cut},
      {"zun_model_05.pb", noise},
  };
  // Names a phrase other than the one Init prepared, so the update has to read scoring models
  // itself.
  const std::string update = R"({"EnrollNum": 3, "WakeupPhrase": "Second"})";
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    const std::string path = host_.Models().Path() + "ivector/" + name;
    const std::string whole = ReadFile(path);
    damage(path);
    EXPECT_EQ(host_.Restart(), ERROR_CODE_FAILED);
    WriteFile(path, whole);
    // Init must succeed with the whole file first. The damage done after it can then be noticed
    // only by the update.
    ASSERT_EQ(host_.Restart(), 0);
    damage(path);
    EXPECT_EQ(host_.Engine().UpdateConfig(update), ERROR_CODE_FAILED);
    WriteFile(path, whole);
    // The same update works once the file is whole, so the failed one left the engine usable.
    EXPECT_EQ(host_.Engine().UpdateConfig(update), 0);
  }
}

// Init reads the scoring models of its phrase, but the phrase is enrolled only once an update names
// it, and then with the models that Init read.
TEST_P(RvectorEndToEnd, InitsPhraseIsEnrolledOnlyOnceAnUpdateNamesIt) {
  // Unlike Start, Restart leaves the phrase unnamed, which is the state this test needs.
  ASSERT_EQ(host_.Restart(), 0);
  host_.BeginEnrollment();
  for (int take = 0; take < static_cast<int>(host_.Info().enrollNum); ++take) {
    const Buffer phrase = Utterance(kAnn, take);
    phrase->isEnd = take + 1 == static_cast<int>(host_.Info().enrollNum);
    EXPECT_EQ(host_.Enroll(phrase), ERROR_CODE_ENROLL_DATA_INVALID) << take;
  }
  host_.Configure();
  const std::string ann = Enroll(kAnn);
  EXPECT_EQ(host_.Identify(kAnn), ann);
  EXPECT_EQ(host_.Identify(kStranger), "");
}

// A type of its own lets these tests be instantiated for the trusted application alone. InTa() is
// true throughout.
class TrustedRvector : public RvectorEndToEnd {};
INSTANTIATE_TEST_SUITE_P(Storage, TrustedRvector, testing::Values(true));

TEST_P(TrustedRvector, AFailedCommandIsNeverTakenForSuccess) {
  const std::string ann = Enroll(kAnn);
  const std::vector<std::string> annOnly = Voices();

  tee_.Fail(TeeCall::kScore);
  EXPECT_EQ(host_.Identify(kAnn), "");
  // Without scores the engine cannot tell whether Ann is enrolled already. It must report the
  // failure and not go on as if no user had matched. The Commit after the healing uses the same
  // takes and finds the duplicate.
  EXPECT_EQ(host_.EnrollUser(kAnn).firstArg, ERROR_CODE_FAILED);
  tee_.Heal();
  EXPECT_EQ(host_.Commit().firstArg, ERROR_CODE_NOT_ENROLLED);

  // The first model of Bob is saved and the second is not, so the commit has to take the first one
  // back for the storage to look as before.
  tee_.FailNth(TeeCall::kSave, 2);
  EXPECT_EQ(host_.EnrollUser(kBob).firstArg, ERROR_CODE_FAILED);
  EXPECT_EQ(Voices(), annOnly);
  EXPECT_EQ(RegisteredUsers().size(), 1U);

  tee_.Fail(TeeCall::kRemove);
  EXPECT_EQ(host_.Delete({ann}).firstArg, ERROR_CODE_DELETE_FAILED);
  // Ann must no longer be recognized even though her models could not be removed. She can still be
  // named in a second deletion, which then finishes the work.
  EXPECT_EQ(host_.Identify(kAnn), "");
  tee_.Heal();
  EXPECT_EQ(host_.Delete({ann}).firstArg, 0);
  EXPECT_THAT(Voices(), IsEmpty());
}

TEST_P(TrustedRvector, AUserThatTheApplicationLostKeepsNobodyFromEnrolling) {
  const std::string ann = Enroll(kAnn);
  // "rvector:INDEX:", as the application names each of Ann's models.
  const std::string annsModel = tee_.Models().at(0);
  // Cuts the name before its second colon: "rvector:1:0:..." gives "rvector:1". Comparisons below
  // add the colon again, so that index 1 does not also match index 10.
  const std::string annsPrefix = annsModel.substr(0, annsModel.find(':', annsModel.find(':') + 1));
  const std::string bob = Enroll(kBob);
  // As a reset of the application may: Ann's models are gone, and the host still lists her.
  for (const std::string& file : ListFiles(secureStorage_.Path())) {
    if (file.starts_with(annsPrefix + ":")) {
      ASSERT_EQ(std::remove((secureStorage_ / file).c_str()), 0);
    }
  }
  ASSERT_THAT(tee_.Models(), Not(Contains(HasSubstr(annsPrefix + ":"))));

  // A scoring command that fails must still refuse the enrolment. Only the absence of Ann's models
  // may be passed over, as the Commit after the healing shows with the same takes.
  tee_.Fail(TeeCall::kScore);
  EXPECT_EQ(host_.EnrollUser(kStranger).firstArg, ERROR_CODE_FAILED);
  tee_.Heal();
  const Reply stranger = host_.Commit();
  ASSERT_EQ(stranger.firstArg, 0);
  EXPECT_EQ(host_.Identify(kStranger), stranger.text);
  EXPECT_EQ(host_.Identify(kBob), bob);
  // The search for duplicates must go on past the user without models and still find Bob.
  const Reply duplicate = host_.EnrollUser(kBob);
  EXPECT_EQ(duplicate.firstArg, ERROR_CODE_NOT_ENROLLED);
  EXPECT_EQ(duplicate.text, bob);
}

TEST_P(TrustedRvector, OnlyAPhraseWithASlotOfItsOwnIsEnrolled) {
  host_.Info().textDirMap = kThreePhrases;
  ASSERT_EQ(host_.Start(), 0);
  const auto enroll = [&](const std::string& phrase) {
    host_.Configure(phrase);
    const Buffer utterance = Utterance(kAnn, 0, 2);
    utterance->text = phrase;
    utterance->isEnd = true;
    return host_.Enroll(utterance);
  };
  EXPECT_EQ(enroll("Third"), ERROR_CODE_ENROLL_DATA_INVALID);
  EXPECT_EQ(enroll("Unmapped"), ERROR_CODE_ENROLL_DATA_INVALID);
  EXPECT_EQ(enroll("Second"), 0);
  // The take of "Second" was accepted but is not enough by itself. The takes sent next complete
  // the same enrolment.
  EXPECT_EQ(host_.Commit().firstArg, ERROR_CODE_NO_ENROLL_MODEL);
  ASSERT_EQ(host_.EnrollTakes(kAnn), 0);
  ASSERT_EQ(host_.Commit().firstArg, 0);

  const std::string name = ":sec_storage_data/zun/iv/tpl/rvector_ta_model.pb";
  // One user with index 1 has three models, in slots 0 to 2: two phrases and free speech. This
  // leaves no slot for a third phrase.
  EXPECT_THAT(tee_.Models(), testing::ElementsAre("rvector:1:0" + name, "rvector:1:1" + name,
                                                  "rvector:1:2" + name));
}

TEST_P(TrustedRvector, ANewUserInheritsNothingFromAWipedDataDirectory) {
  Enroll(kAnn);
  // Has a new data directory but shares the simulated application with host_, so Ann's models are
  // still there when Bob is enrolled.
  RvectorHost wiped;
  wiped.Models().Override({{"EngineConfig.AlgModelInSafeZone", "true"}});
  ASSERT_EQ(wiped.Start(), 0);
  ASSERT_EQ(wiped.EnrollUser(kBob).firstArg, 0);
  // Bob has only a phrase, so a second model would be Ann's free speech.
  EXPECT_EQ(tee_.Models().size(), 1U);
}

// Another engine's re-enrolment has this one load its users anew. A user whose model has since been
// damaged is left out of that, and nobody else with them.
TEST(FollowingEngines, LoadEveryUserWhoseModelsCanBeRead) {
  // Picked by its position in the table, so the name is checked next in case the table is
  // reordered.
  const Deployment& local = kDeployments[6];
  ASSERT_STREQ(local.name, "RvectorLocal");
  DeployedHost first(local);
  DeployedHost second(local);
  second.Info().dataDir = first.Info().dataDir;
  ASSERT_EQ(first.Start(), 0);
  const std::string damaged = first.EnrollVoice(kBob).text;
  const std::string owner = first.EnrollVoice(kAnn).text;
  ASSERT_EQ(second.Start(), 0);
  ASSERT_EQ(first.Recognize(kAnn), owner);

  bool cut = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(first.Stored("enroll"))) {
    const std::string path = entry.path();
    // The slashes around the id make it match a whole directory name and not part of a longer one.
    if (entry.is_regular_file() && path.find("/" + damaged + "/") != std::string::npos &&
        path.ends_with(".pb")) {
      std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
      cut = true;
    }
  }
  // Without a damaged file the rest would pass while proving nothing.
  ASSERT_TRUE(cut);
  ASSERT_EQ(second.ReEnrollVoice(kAnn, owner, static_cast<int>(first.Info().enrollNum)).firstArg,
            0);
  // The first engine has to load its users again here, because the second has just re-enrolled
  // Ann. Bob's halved model must not keep her from being loaded.
  EXPECT_EQ(first.Recognize(kAnn), owner);
  EXPECT_EQ(first.Recognize(kStranger), std::nullopt);
}

}  // namespace
}  // namespace Tonmerk::Testing
