// The engine's life cycle, its requests and replies, and its parameters and queries.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "device/tee/tee_control.h"
#include "support/deployment.h"
#include "support/faulty_file_system.h"
#include "support/host.h"
#include "support/key_store_listener.h"
#include "support/voices.h"

namespace Tonmerk::Testing {
namespace {

using Speech::Utils::KeyStoreUtils;
using testing::ElementsAre;
using testing::IsEmpty;
using Zun::IZunEngine;
using Zun::ZunEngine;
using Zun::ZunInitInfo;
using enum IZunEngine::MsgType;

constexpr int kOwner = 2;
constexpr int kImpostor = 4;

const ConfigOverrides kInSafeZone = {{"EngineConfig.AlgModelInSafeZone", "true"}};

// The ids keep the order in which the replies came, so comparing the whole list also checks order,
// repeats and replies that should not be there.
std::vector<uint32_t> IdsOf(const std::vector<Reply>& replies) {
  std::vector<uint32_t> ids;
  for (const Reply& reply : replies) ids.push_back(reply.msgId);
  return ids;
}

TEST(InitTest, BadParametersAreRefusedAndChangeNothing) {
  const std::function<void(ZunInitInfo&)> faults[] = {
      [](auto& info) { info.enrollNum = 0; },      [](auto& info) { info.enrollNum = 6; },
      [](auto& info) { info.runMode = 2; },        [](auto& info) { info.runMode = -1; },
      [](auto& info) { info.modelDir += "nope"; }, [](auto& info) { info.dataDir.clear(); },
      [](auto& info) { info.taPath = "/no/such"; }};
  Host host;
  for (const auto& fault : faults) {
    // Each fault starts from a new copy of the valid settings, so a refusal can only come from
    // that one fault.
    ZunInitInfo info = host.Info();
    fault(info);
    // The pointer difference prints the index of the failing entry: 4, for example, is the changed
    // modelDir.
    EXPECT_EQ(host.Engine().Init(info), ERROR_CODE_INVALID_PARAM) << &fault - faults;
  }
  // Checked after all seven refusals. The same engine then starts with the valid settings and
  // needs no Release first, unlike after an Init that fails with ERROR_CODE_FAILED.
  EXPECT_FALSE(std::filesystem::exists(host.Stored()));
  EXPECT_EQ(host.Init(), 0);
}

TEST(InitTest, ASecondInitLeavesTheRunningEngineWhereItIs) {
  Host host;
  ASSERT_EQ(host.Init(), 0);
  const TempDir elsewhere;
  ZunInitInfo other = host.Info();
  other.dataDir = elsewhere.Path();
  EXPECT_EQ(host.Engine().Init(other), ERROR_CODE_WRONG_STATE);

  // The enrolment goes to the directory of the first Init: its three recordings are stored there,
  // and the directory named in the refused call stays empty.
  EXPECT_EQ(host.EnrollSpeaker(kOwner).firstArg, 0);
  EXPECT_THAT(ListFiles(elsewhere.Path()), IsEmpty());
  EXPECT_EQ(ListFiles(host.Stored("enroll/pcm")).size(), 3U);
}

TEST(InitTest, AFailedInitDeletesNothingAndCanBeRetriedAfterRelease) {
  Host host;
  ASSERT_EQ(host.Init(), 0);
  ASSERT_EQ(host.EnrollSpeaker(kOwner).firstArg, 0);
  // With this folder gone, the next start has one to make, which gives the failing mkdir below
  // something to act on.
  std::filesystem::remove_all(host.Stored("autolearn"));
  {
    // The faults last only as long as this block, so the retry further down runs on a disk that
    // works again.
    FaultyFileSystem disk(host.Info().dataDir);
    disk.FailEvery(FaultyFileSystem::kMkdir);
    EXPECT_EQ(host.Restart(), ERROR_CODE_FAILED);
  }
  // A failed Init leaves the engine neither running nor ready to start. Even with the disk working
  // again, it answers ERROR_CODE_WRONG_STATE until Release is called.
  EXPECT_EQ(host.Init(), ERROR_CODE_WRONG_STATE);
  host.Engine().Release();
  ASSERT_EQ(host.Init(), 0);
  // No enrolment was made since the failure, so accepting the owner shows that the earlier one is
  // still on disk and usable.
  EXPECT_TRUE(host.Verify(Utterance(kOwner, 5)).accepted);
}

TEST(InitTest, AConfigurationThatCannotBeFollowedFailsIt) {
  // The two overrides fail with different codes: a section of the wrong type gives
  // ERROR_CODE_FAILED, while a null section for the scorer in use gives ERROR_CODE_CONFIG_INVALID.
  EXPECT_EQ(Host({{"EngineConfig", "[]"}}).Init(), ERROR_CODE_FAILED);
  EXPECT_EQ(Host({{"ModelConfig.Gmm", "null"}}).Init(), ERROR_CODE_CONFIG_INVALID);
  // Gender recognition takes its models from the GMM's configuration, whatever the scorer.
  Host host(kXvectorPldaScorer,
            {{"EngineConfig.EnableGenderRecognition", "true"}, {"ModelConfig.Gmm", "null"}});
  EXPECT_EQ(host.Init(), ERROR_CODE_FAILED);
}

TEST(InitTest, AnInterruptedReLearningLeavesNoEncryptionSettingBehind) {
  Host host;
  // Written before the first Init, so the engine finds the setting as a session that was cut short
  // would have left it.
  WriteFile(host.Stored("zun_history_info.dat"), R"({"set_encrypt": 1})");
  ASSERT_EQ(host.Init(), 0);
  EXPECT_EQ(host.History()["set_encrypt"], 0);
}

TEST(InitTest, TheTrustedApplicationIsHeldOnlyByEnginesThatRun) {
  const TempDir store;
  Sim::TeeControl tee(store.Path());
  Host first(kInSafeZone);
  // Fails the start at each of two successive steps. When opening the session fails, a context has
  // already been made, and it must be given back for the count of live objects to be 0.
  for (const auto call : {Sim::TeeCall::kInitializeContext, Sim::TeeCall::kOpenSession}) {
    tee.Fail(call);
    EXPECT_EQ(first.Restart(), ERROR_CODE_FAILED);
    EXPECT_EQ(tee.LiveObjects(), 0);
    tee.Heal();
  }
  Host second(kInSafeZone);
  ASSERT_EQ(first.Restart(), 0);
  ASSERT_EQ(second.Init(), 0);
  // One engine stops and is replaced while the other still runs in the same process. The second
  // must still be able to enrol, so the first may not take down what both use.
  first.Engine().Release();
  first.ReplaceEngine();
  EXPECT_EQ(second.EnrollSpeaker(kOwner).firstArg, 0);
  // The count reaches 0 only now, when the second engine is gone too.
  second.ReplaceEngine();
  EXPECT_EQ(tee.LiveObjects(), 0);
}

TEST(ProtocolTest, RequestsMadeBeforeInitAreAnsweredIntoTheHostsQueue) {
  Host host;
  // The test holds this queue itself and gives it to the engine, so replies can be read straight
  // from it without the helper class.
  const auto replies = std::make_shared<Speech::Utils::MessageQueue>(10);
  const std::unique_ptr<IZunEngine> engine = std::make_unique<ZunEngine>(replies, 255, 0);
  for (int take = 0; take < 3; ++take) engine->Enroll({Utterance(kOwner, take)});
  engine->CommitModel("");
  engine->StartVerification();
  engine->WritePcm({Utterance(kOwner, 5)});
  ASSERT_EQ(engine->Init(host.Info()), 0);

  // Three enrolments are answered with 4 and the commit with 6. StartVerification has no reply of
  // its own, so the next message is the verdict on the written utterance. The senderId 255 is the
  // second argument given to the constructor.
  for (const uint32_t id : {4, 4, 4, 6}) {
    const auto reply = replies->ReceiveMsg();
    EXPECT_EQ(std::tie(reply->msgId, reply->firstArg, reply->senderId), std::tuple(id, 0, 255));
  }
  const auto verdict = replies->ReceiveMsg();
  EXPECT_EQ(verdict->msgId, 10U);
  // Although the utterance is the owner's and every enrolment reply said 0, the verdict names no
  // user and marks its score as not valid.
  EXPECT_EQ(verdict->firstArg, 1);
  EXPECT_EQ(ParseJson(verdict->text), ParseJson(R"({"ConfidenceScore": -10.0, "UserIdStr": "",
                                                    "IsConfidenceScoreValid": false})"));
}

// Follows one request sequence per case and compares all the replies. In "ECCWLE" one take is too
// few to finish the enrolment, so the second commit is answered too (4, 6, 6) and the learning
// request is not. In "EEECCWLE" three takes finish it: the second commit gets no reply, while
// learning is answered with 12. In "BECBLW" the enrolment and commit sent during a verification
// get none.
TEST(ProtocolTest, EachStateAnswersOnlyItsOwnRequests) {
  // Enroll, Commit, Begin and Stop a verification, Write, Learn, Delete, and an unknown request.
  const std::pair<std::string, std::vector<uint32_t>> cases[] = {{"CWS?DL", {12}},
                                                                 {"EBWLSD", {4}},
                                                                 {"BECBLW", {12, 10}},
                                                                 {"BSCWLBW", {12, 10}},
                                                                 {"BSEEC", {4, 4, 6}},
                                                                 {"ECCWLE", {4, 6, 6, 4}},
                                                                 {"ECBWW", {4, 6}},
                                                                 {"EEECCWLE", {4, 4, 4, 6, 12, 4}},
                                                                 {"EEECBWW", {4, 4, 4, 6, 10, 10}}};
  const Buffer utterance = Utterance(kOwner, 0);
  Host host;
  for (const auto& [requests, expected] : cases) {
    ASSERT_EQ(host.Restart(), 0);
    ZunEngine& engine = host.Engine();
    for (const char request : requests) {
      if (request == 'E') engine.Enroll({utterance});
      if (request == 'C') engine.CommitModel("");
      if (request == 'B') engine.StartVerification();
      if (request == 'S') engine.StopVerification();
      if (request == 'W') engine.WritePcm({utterance});
      if (request == 'L') engine.AutoLearn("{}");
      if (request == 'D') engine.DeleteUserInfo(R"({"delete_user_info": []})");
      // Posts a message straight to the engine, with an id that none of the other letters stands
      // for. It must be passed over without a reply.
      if (request == '?') engine.SendMsg(Reply(2));
    }
    EXPECT_EQ(IdsOf(host.TakeReplies()), expected) << requests;
  }
}

TEST(ProtocolTest, BadBuffersAreRefused) {
  Host host;
  ASSERT_EQ(host.Init(), 0);
  ASSERT_EQ(host.EnrollSpeaker(kOwner).firstArg, 0);
  const Buffer good = Utterance(kOwner, 5);
  const Buffer noSamples = Utterance(kOwner, 5);
  // Only the samples are dropped. The buffer object itself is still there, which makes this a
  // different case from the null buffer further down.
  noSamples->pcm.reset();
  // The last one has 320001 samples, one more than the longest that is taken: the same voice with
  // 320000 is scored below.
  for (const Buffer& bad : {noSamples, Utterance({}), Utterance(Speak(kOwner, 0, 5, 320001))}) {
    EXPECT_EQ(host.Enroll(bad), ERROR_CODE_INVALID_BUFFER);
    // One bad buffer spoils the pair: the good one beside it is not scored alone, so there are no
    // details.
    const Host::Verdict verdict = host.VerifyPair(good, bad);
    EXPECT_FALSE(verdict.accepted);
    EXPECT_TRUE(verdict.details.isNull());
  }
  EXPECT_FALSE(host.Verify(nullptr).accepted);
  EXPECT_TRUE(host.Verify(Utterance(Speak(kOwner, 0, 5, 320000))).details.isObject());

  // A request carries one or two buffers. An empty list and a list of three are dropped without
  // any reply, for enrolment and verification alike, so a caller that waited for an answer would
  // wait in vain.
  host.Engine().Enroll({});
  host.Engine().Enroll({good, good, good});
  host.Engine().StartVerification();
  host.Engine().WritePcm({});
  host.Engine().WritePcm({good, good, good});
  EXPECT_THAT(host.TakeReplies(), IsEmpty());
}

TEST(ProtocolTest, JsonOfAnyShapeIsHarmless) {
  const char* const texts[] = {
      "",
      "{",
      "[1]",
      "7",
      R"("set_bypass")",
      R"({"set_bypass": "true", "set_sensibility": 1e99, "set_reenroll_user_id": {}})",
      R"({"set_bypass": [1], "set_relearn": [], "set_encrypt": "x", "proc_nnet_model": {}})",
      R"({"EnrollNum": "3", "WakeupPhrase": [], "WakeupPhraseDirMap": [1, {"Text": []}]})"};
  Host host;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // The same text goes in by every door: the phrase map at Init, a parameter, a configuration
    // update and a learning request.
    host.Info().textDirMap = text;
    ASSERT_EQ(host.Restart(), 0);
    host.SetParameter(text);
    EXPECT_EQ(host.Engine().UpdateConfig(text), 0);
    EXPECT_EQ(host.Learn(text), 0);
    // Also shows that no text switched the bypass on. The string "true" and the list [1] do not
    // count as on, whereas the number 1 does in BypassAcceptsAnythingUntilItIsSwitchedOff.
    EXPECT_FALSE(host.Verify(Utterance(kImpostor, 0)).accepted);
  }
}

TEST(ProtocolTest, AnIdThatIsNotOnePlainNameFailsAndTouchesNothing) {
  // The explicit length 5 keeps the zero byte and the x after it. Without it the string would end
  // at "ann", which is an enrolled and valid id.
  const std::vector<std::string> ids = {"", ".", "..", "../..", "ann/", std::string("ann\0x", 5)};
  Host host(kMultiSpeakerScorer);
  ASSERT_EQ(host.Init(), 0);
  ASSERT_EQ(host.EnrollSpeaker(kOwner, "ann").firstArg, 0);
  // All but the recordings of the enrolment, which stay with it for a commit under another id.
  const auto committed = [&host] {
    std::vector<std::string> files = ListFiles(host.Info().dataDir);
    std::erase_if(files,
                  [](const std::string& file) { return file.starts_with("zun/enroll/tmp/"); });
    return files;
  };
  const auto stored = committed();
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(host.EnrollSpeaker(kImpostor, id).firstArg, ERROR_CODE_FAILED);
    EXPECT_EQ(committed(), stored);

    // No fault is set here. The object serves only to record what is done to the disk, and a
    // refused deletion must leave that record empty.
    const FaultyFileSystem disk(host.Info().dataDir);
    const Reply reply = host.Delete({id});
    EXPECT_EQ(reply.firstArg, ERROR_CODE_DELETE_FAILED);
    EXPECT_EQ(reply.text, "");
    EXPECT_THAT(disk.History(), IsEmpty());
  }
  // The enrolment waits for an id that is one plain name.
  EXPECT_EQ(host.Commit("bob").firstArg, 0);
  EXPECT_THAT(host.Verify(Utterance(kOwner, 5)).details.getMemberNames(),
              testing::ElementsAre("ann", "bob"));

  // The bad id stands in the middle to show that the deletion carries on past it. The reply as a
  // whole is a failure, yet its text lists the two users that are gone, in the order asked.
  const Reply reply = host.Delete({"bob", "..", "ann"});
  EXPECT_EQ(reply.firstArg, ERROR_CODE_DELETE_FAILED);
  EXPECT_EQ(ParseJson(reply.text), ParseJson(R"({"deleted_succ_user_id": ["bob", "ann"]})"));
}

TEST(ProtocolTest, ADeletionOfAnyShapeIsAnswered) {
  // Text that is not an object, or whose value is not a list, gives ERROR_CODE_FAILED. A list
  // whose entries are not names gets as far as deleting and gives ERROR_CODE_DELETE_FAILED. An
  // empty list has nothing that could fail and succeeds.
  const std::pair<const char*, ErrorCode> cases[] = {
      {"{", ERROR_CODE_FAILED},
      {"[]", ERROR_CODE_FAILED},
      {R"({"delete_user_info": "ann"})", ERROR_CODE_FAILED},
      {R"({"delete_user_info": [{}, [], null]})", ERROR_CODE_DELETE_FAILED},
      {R"({"delete_user_info": []})", ERROR_CODE_SUCCESS}};
  // The scorer matters: on the default host, EachStateAnswersOnlyItsOwnRequests expects no reply
  // at all to an empty deletion.
  Host host(kMultiSpeakerScorer);
  ASSERT_EQ(host.Init(), 0);
  for (const auto& [text, expected] : cases) {
    host.Engine().DeleteUserInfo(text);
    EXPECT_EQ(host.Await(ENGINE_MSG_DELETE_USER_INFO_RESULT).firstArg, expected) << text;
  }
}

TEST(ProtocolTest, TheServiceStateIsOnDiskBeforeTheRequestIsPosted) {
  Host host;
  ASSERT_EQ(host.Init(), 0);
  host.Engine().SetParameter(R"({"set_reenroll": true})");
  host.Enroll(Utterance(kOwner, 0));
  EXPECT_EQ(host.History()["ServiceState"], 2);

  // With no thread to handle them, only the caller can have written.
  host.Engine().Release();
  host.Engine().StartVerification();
  // Read straight after the call, with nothing awaited: starting a verification records 0, and an
  // enrolment records 2 again.
  EXPECT_EQ(host.History()["ServiceState"], 0);
  host.Engine().Enroll({Utterance(kOwner, 0)});
  EXPECT_EQ(host.History()["ServiceState"], 2);
}

TEST(ProtocolTest, AVerificationWritesTheHistoryOnceBeforeItsReply) {
  Host host({{"EngineConfig.EnableGenderRecognition", "true"}});
  ASSERT_EQ(host.Init(), 0);
  ASSERT_EQ(host.EnrollSpeaker(kOwner).firstArg, 0);
  host.Engine().StartVerification();
  // Starting a verification writes the history as well. That must be over before the recording of
  // disk calls begins, or the count below would include it.
  host.TakeReplies();

  const FaultyFileSystem disk(host.Info().dataDir);
  host.Engine().WritePcm({Utterance(kOwner, 5)});
  host.Await(ENGINE_MSG_VERIFICATION_RESULT);
  // A rename marks one finished write of the file. Exactly one is allowed, whichever file it
  // concerns, so the gender result and the scorer's statistics checked below must have gone out
  // together.
  EXPECT_THAT(disk.History(), testing::Contains(testing::StartsWith("rename")).Times(1));
  EXPECT_THAT(host.History()["PelmorZunInfo"].getMemberNames(),
              testing::IsSupersetOf({"Version", "GenderResult", "AlgType_0"}));
}

// Each scorer, started on sound models in a store of the application's of its own: a commit reads
// back what it stored, which no test beside this one may change meanwhile.
class EveryScorer : public testing::TestWithParam<Deployment> {
 protected:
  // A failed assertion here keeps the test body from running on an engine that did not start.
  void SetUp() override { ASSERT_EQ(host_.Start(), 0); }

  // The order of these members matters. The simulated environment needs the store's path, and the
  // host, declared last, is destroyed first, while the other two still exist.
  const TempDir store_;
  const Sim::TeeControl tee_{store_.Path()};
  DeployedHost host_{GetParam()};
};

// Every scorer's statistics, from whichever thread, reach the file in one write before the reply.
TEST_P(EveryScorer, WritesTheHistoryOncePerVerification) {
  ASSERT_EQ(host_.EnrollVoice(kOwner, "ann").firstArg, 0);
  // The first one also records, on the caller's thread, that the engine verifies now.
  host_.Recognize(kOwner);
  const FaultyFileSystem disk(host_.Info().dataDir);
  host_.Recognize(kOwner, DeployedHost::kFreshTake + 1);
  // Counts renames of the history file only, so a scorer may replace other files during a
  // verification.
  EXPECT_THAT(disk.History(), testing::Contains("rename /zun/zun_history_info.dat").Times(1));
}

// A configuration update that names the phrase is answered done by every scorer on sound models,
// whether or not it keeps a table of thresholds for each phrase, and the engine goes on as before.
TEST_P(EveryScorer, AnswersAnUpdateOfItsPhraseDone) {
  Json::Value update;
  // Repeats the number of takes the host already uses, so the update leaves the enrolment that
  // follows as long as before.
  update["EnrollNum"] = host_.Info().enrollNum;
  update["WakeupPhrase"] = kWakeupText;
  EXPECT_EQ(host_.Engine().UpdateConfig(update.toStyledString()), 0);
  const Reply enrolled = host_.EnrollVoice(kOwner, "ann");
  ASSERT_EQ(enrolled.firstArg, 0);
  // Compared with the name in the enrolment's reply and not with "ann", because some scorers name
  // their users themselves.
  EXPECT_EQ(host_.Recognize(kOwner), enrolled.text);
  EXPECT_EQ(host_.Recognize(kImpostor), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(, EveryScorer, testing::ValuesIn(kDeployments),
                         [](const auto& param) { return std::string(param.param.name); });

// Every scorer that enrols one speaker at a time, whose enrolment a commit may come too early for.
std::vector<Deployment> OneAtATime() {
  // Two deployments are added by hand, one outside and one inside the trusted application. The
  // rest are picked from the common table, leaving out those in which the host names the users.
  std::vector<Deployment> deployments = {
      {"XvectorCosineLocal", kXvectorCosineScorer, Deployment::kOneSpeaker, false},
      {"XvectorCosineInTa", kXvectorCosineScorer, Deployment::kOneSpeaker, true}};
  std::ranges::copy_if(kDeployments, std::back_inserter(deployments),
                       [](const Deployment& d) { return d.naming != Deployment::kHostNames; });
  return deployments;
}

class EarlyCommit : public testing::TestWithParam<Deployment> {};

TEST_P(EarlyCommit, IsRefusedAndTheEnrolmentGoesOnToBeCommitted) {
  const TempDir store;
  const Sim::TeeControl tee(store.Path());
  const Deployment& deployment = GetParam();
  DeployedHost host(deployment);
  ASSERT_EQ(host.Start(), 0);
  host.BeginEnrollment();
  // Enrols one take and waits for its reply, so that each commit below comes after a known number
  // of finished takes.
  const auto enroll = [&](int take) {
    host.Engine().Enroll(Say(deployment, kOwner, take));
    EXPECT_EQ(host.Await(ENGINE_MSG_ENROLL_RESULT).firstArg, 0);
    if (deployment.HasUsers()) host.Configure();
  };

  enroll(0);
  enroll(1);
  // Two takes are one short. The refusal must not throw them away: a single further take is enough
  // for the next commit to succeed.
  EXPECT_EQ(host.Commit().firstArg, ERROR_CODE_NO_ENROLL_MODEL);
  // The engine still waits for the enrolment to be finished.
  EXPECT_FALSE(host.Verifies());
  enroll(2);
  const Reply commit = host.Commit();
  ASSERT_EQ(commit.firstArg, 0);
  EXPECT_EQ(host.Recognize(kOwner), commit.text);
  EXPECT_EQ(host.Recognize(kImpostor), std::nullopt);
  // A take may consist of several buffers, each stored as its own file. With two buffers per take,
  // three takes leave 6 files, and the refused commit may neither add to them nor remove any.
  const size_t perTake = Say(deployment, kOwner, 0).size();
  EXPECT_EQ(ListFiles(host.Stored("enroll/pcm")).size(), 3 * perTake);
}

INSTANTIATE_TEST_SUITE_P(, EarlyCommit, testing::ValuesIn(OneAtATime()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ParameterTest, BypassAcceptsAnythingUntilItIsSwitchedOff) {
  Host host;
  ASSERT_EQ(host.Init(), 0);
  // The sensibility has the wrong type, which must not keep the bypass in the same text from being
  // taken. The setting then outlasts the Release and Init that follow.
  host.SetParameter(R"({"set_sensibility": [], "set_bypass": 1})");
  host.Engine().Release();
  ASSERT_EQ(host.Init(), 0);
  // An utterance without samples is refused in BadBuffersAreRefused. Here it is accepted, and the
  // null details show that it carries no scores.
  const Host::Verdict verdict = host.Verify(Utterance({}));
  EXPECT_TRUE(verdict.accepted);
  EXPECT_TRUE(verdict.details.isNull());

  host.SetParameter(R"({"set_bypass": false})");
  EXPECT_FALSE(host.Verify(Utterance(kImpostor, 0)).accepted);
}

TEST(ParameterTest, QueriesAnswerFromTheLastInit) {
  Host host({{"EngineConfig.Version", R"("v42")"},
             {"EngineConfig.FilterEnable", "true"},
             {"EngineConfig.FilterCutoffFreq", "1500.5"}});
  const auto query = [&](const char* key) { return host.Engine().GetParameter(key); };
  // Before the first Init these queries answer with an empty string, not with an error.
  for (const char* key : {"zun_version", "alg_type", "filter_info", "zun_maintenance_info"}) {
    EXPECT_EQ(query(key), "") << key;
  }
  ASSERT_EQ(host.Init(), 0);
  // The answers below are read from an engine that has stopped: Release does not clear them.
  host.Engine().Release();
  EXPECT_EQ(query("zun_version"), "v42");
  EXPECT_EQ(query("alg_type"), "Gmm");
  EXPECT_EQ(ParseJson(query("filter_info")),
            ParseJson(R"({"filter_enable": "true", "filter_cutoff_freq": 1500.5})"));
  EXPECT_EQ(ParseJson(query("zun_maintenance_info"))["AlgType_0"]["EnrollModelScore"], "N/A");
  EXPECT_EQ(query("autolearn_maintenance_info"), "");
  EXPECT_EQ(query("no_such_key"), "");
}

TEST(ParameterTest, TheDefaultVersionFollowsTheRecordedEnrolmentResult) {
  for (const int result : {0, -16}) {
    const TempDir data;
    WriteFile(data / "zun/zun_history_info.dat",
              R"({"XvectorEnrollResult": )" + std::to_string(result) + "}");
    // MatchesRegex must match the whole string, so the empty pattern for result 0 demands an empty
    // version. For -16 the version must end in a run of 15 to 20 digits.
    EXPECT_THAT(ZunEngine::GetDefaultVersion(data.Path()),
                testing::MatchesRegex(result == 0 ? "" : "wakeup\\.v\\.default\\.[0-9]{15,20}"));
  }
  EXPECT_EQ(ZunEngine::GetDefaultVersion("/no/such"), "");
}

TEST(ReleaseTest, AFloodLosesRequestsButNeitherTheQuitNorTheNextSession) {
  const TempDir store;
  Sim::TeeControl tee(store.Path());
  Host host(kInSafeZone);
  ASSERT_EQ(host.Init(), 0);
  ASSERT_EQ(host.EnrollSpeaker(kOwner).firstArg, 0);
  ZunEngine& engine = host.Engine();

  // Holds the engine's thread inside a scoring call, so that everything sent from here on piles up
  // in its queue.
  tee.Stall(Sim::TeeCall::kScore);
  engine.StartVerification();
  engine.WritePcm({Utterance(kOwner, 5)});
  tee.WaitUntilStalled();
  for (int i = 0; i < 100; ++i) engine.StartVerification();
  engine.WritePcm({Utterance(kOwner, 5)});
  // Both calls return while the engine's thread is held, so they cannot depend on it.
  EXPECT_EQ(engine.GetParameter("alg_type"), "Gmm");
  engine.HandleWakeupResult();
  // Release has to wait for the thread that is held in scoring. Called on this thread, it would
  // never get to the Heal that ends the wait.
  std::thread releasing([&] { engine.Release(); });
  tee.Heal();
  releasing.join();

  // Sent to an engine that has already stopped. Neither this bypass nor the second Release may
  // carry over into the next session, which is why the impostor must still be refused below.
  engine.SetParameter(R"({"set_bypass": true})");
  engine.Release();
  ASSERT_EQ(host.Init(), 0);
  // Two utterances were written but only one verdict comes: the flood of 100 requests cost the
  // second one its place.
  EXPECT_THAT(IdsOf(host.TakeReplies()), ElementsAre(ENGINE_MSG_VERIFICATION_RESULT));
  EXPECT_FALSE(host.Verify(Utterance(kImpostor, 0)).accepted);
}

TEST(ReleaseTest, DestructionLeavesNoThreadAndNoKeyStoreHandle) {
  // Counts the threads of this process by the names that Linux lists for them. Each name with one
  // of the two prefixes adds one.
  const auto threadsOfTheLibrary = [] {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::string name;
      std::getline(std::ifstream(task.path() / "comm"), name);
      count += name.starts_with("Zun") || name.starts_with("GmmThr");
    }
    return count;
  };
  Host host;
  KeyStoreUtils::CreateInstance(reinterpret_cast<uintptr_t>(&host.Engine()),
                                std::make_shared<TestKeyStoreListener>());
  ASSERT_EQ(host.Init(), 0);
  host.TakeReplies();
  // Proves that the count finds the threads while the engine runs. Otherwise the 0 expected at the
  // end would mean nothing.
  ASSERT_GT(threadsOfTheLibrary(), 0);

  host.ReplaceEngine();
  // The test made this instance itself, under the engine's address as its key, yet it must go when
  // that engine is destroyed.
  EXPECT_EQ(KeyStoreUtils::GetInstance(), nullptr);
  // The system lists a thread for a moment after it was joined.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (threadsOfTheLibrary() > 0) ASSERT_LT(std::chrono::steady_clock::now(), deadline);
}

TEST(ReleaseTest, AnyCallMayComeFromAnyThreadAtAnyMoment) {
  Host host;
  ASSERT_EQ(host.Init(), 0);
  ASSERT_EQ(host.EnrollSpeaker(kOwner).firstArg, 0);
  ZunEngine& engine = host.Engine();
  const Buffer impostor = Utterance(kImpostor, 0);

  std::atomic<bool> done = false;
  std::thread querying([&] {
    while (!done) {
      engine.HandleWakeupResult();
      engine.GetParameter("zun_maintenance_info");
      std::this_thread::yield();
    }
  });
  // Two threads run this on the same engine, 20 rounds in all. The result of Init goes unchecked,
  // because the other thread may have the engine running at that moment.
  const auto cycle = [&] {
    for (int i = 0; i < 10; ++i) {
      engine.Init(host.Info());
      engine.StartVerification();
      engine.WritePcm({impostor});
      engine.SetParameter(R"({"set_wakeup_finish_result": true, "set_sensibility": 3})");
      engine.Release();
    }
  };
  std::thread cycling(cycle);
  cycle();
  cycling.join();
  // Set only after both cycles are over, so the queries run alongside every start and stop.
  done = true;
  querying.join();

  // Each cycle ends with Release, so whichever thread finished last, the engine is stopped and can
  // be started.
  ASSERT_EQ(host.Init(), 0);
  // How many verdicts arrive depends on how the threads interleaved, so only the content of each
  // reply is checked and not their number.
  for (const Reply& reply : host.TakeReplies()) EXPECT_EQ(reply.firstArg, 0);
  EXPECT_TRUE(host.Verify(Utterance(kOwner, 5)).accepted);
}

}  // namespace
}  // namespace Tonmerk::Testing
