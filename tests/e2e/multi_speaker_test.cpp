// The multi-speaker scorer as a host sees it, with models in files and in the trusted application.
#include <cmath>

#include <gmock/gmock.h>

#include "device/npu/npu_control.h"
#include "device/tee/tee_control.h"
#include "support/faulty_file_system.h"
#include "support/host.h"
#include "support/voices.h"

namespace Tonmerk::Testing {
namespace {

using Sim::TeeCall;
using testing::ElementsAre;
using testing::IsEmpty;

// The host's own, between the scores that the test models give owners and others.
constexpr double kThreshold = 20;

// Each test runs twice: with the parameter true the models are kept in the trusted application,
// with false in files below the data directory. Expectations that differ between the two ask
// InTa().
class MultiSpeaker : public testing::TestWithParam<bool> {
 protected:
  static bool InTa() { return GetParam(); }
  static ConfigOverrides Config() {
    return {{"EngineConfig.AlgModelInSafeZone", InTa() ? "true" : "false"}};
  }

  // The phrase map has to be in place before Init. It lists one phrase, so an utterance with any
  // other text belongs to no enrolment here.
  void SetUp() override {
    host_.Info().textDirMap = R"({"WakeupPhraseDirMap":[{"Text":"TuvoTuvo","Directory":"td1"}]})";
    ASSERT_EQ(host_.Init(), 0);
  }

  int32_t Enroll(int voice, const std::string& id) {
    return host_.EnrollSpeaker(voice, id).firstArg;
  }

  // The speakers who score above the threshold, joined.
  static std::string Identify(Host& host, int voice) {
    // Take 5 is none of the takes 0 to 2 that tests here enrol one by one.
    const Host::Verdict verdict = host.Verify(Utterance(voice, 5));
    // Kept apart from an empty result, which means that speakers were scored and none of them
    // passed.
    if (!verdict.accepted) return "no scores";
    std::string found;
    // Joining shows up a second match: if Ann's voice passed for Bob too, the result would be
    // "annbob" and a comparison with "ann" would fail.
    for (const std::string& id : verdict.details.getMemberNames()) {
      if (verdict.details[id]["Score"].asDouble() > kThreshold) found += id;
    }
    return found;
  }
  std::string Identify(int voice) { return Identify(host_, voice); }

  // Everyone who gets a score, however low: no test enrols voice 9, so this lists who is loaded
  // and not who matches. JsonCpp gives the names in sorted order.
  std::vector<std::string> Scored() {
    return host_.Verify(Utterance(9, 5)).details.getMemberNames();
  }

  // The files and trusted models that go by `id`, and the document if it names them.
  std::vector<std::string> TracesOf(const std::string& id) const {
    std::vector<std::string> traces = tee_.Models();
    for (const std::string& file : ListFiles(host_.Stored())) traces.push_back(file);
    traces.push_back(ReadFile(host_.Stored("zun_models_info.json")));
    // Matches any part of a name, so traces of "../ann" count for "ann" as well. The document
    // counts once, however often it names the id.
    std::erase_if(traces, [&id](const std::string& t) { return t.find(id) == std::string::npos; });
    return traces;
  }

  // The order matters: the simulated trusted application needs its folder, and the host is
  // destroyed before either of them.
  TempDir teeDir_;
  Sim::TeeControl tee_{teeDir_.Path()};
  Host host_{kMultiSpeakerScorer, Config()};
};

TEST_P(MultiSpeaker, TellsSpeakersApartAndDeletesOneWithoutATrace) {
  EXPECT_EQ(Identify(0), "no scores");
  // The last id has exactly 16 bytes, the most that the trusted application keeps.
  const std::string ids[] = {"ann", "bob", "sixteen_bytes_id"};
  for (int voice = 0; voice < 3; ++voice) ASSERT_EQ(Enroll(voice, ids[voice]), 0);
  for (int voice = 0; voice < 3; ++voice) EXPECT_EQ(Identify(voice), ids[voice]);
  EXPECT_EQ(Identify(3), "");  // A stranger is scored like anyone else.

  // One model, three recordings and the document.
  EXPECT_EQ(TracesOf("bob").size(), 5U);
  // In files there is one model for each of the three speakers.
  EXPECT_EQ(ListFiles(host_.Stored("enroll/ivector")).size(), InTa() ? 0U : 3U);
  const Reply deleted = host_.Delete({"bob"});
  EXPECT_EQ(deleted.firstArg, 0);
  EXPECT_EQ(ParseJson(deleted.text)["deleted_succ_user_id"][0], "bob");
  EXPECT_THAT(TracesOf("bob"), IsEmpty());
  EXPECT_THAT(ListFiles(host_.Stored("enroll/tmp")), IsEmpty());

  const Json::Value scores = host_.Verify(Utterance(0, 5)).details;
  EXPECT_THAT(scores.getMemberNames(), ElementsAre(ids[0], ids[2]));
  ASSERT_EQ(host_.Restart(), 0);
  // Equal scores after a restart show that the stored models are the ones that were in use, and
  // that Bob's does not come back.
  EXPECT_EQ(host_.Verify(Utterance(0, 5)).details, scores);
  // Empty rather than "no scores", since Bob's voice is still scored against the two who remain.
  EXPECT_EQ(Identify(1), "");
  EXPECT_EQ(Identify(2), ids[2]);
}

TEST_P(MultiSpeaker, ReplacesAModelOnlyWithOneThatWasStored) {
  ASSERT_EQ(Enroll(0, "ann"), 0);
  {
    // Both ways of storing fail, so that the same steps serve either parameter: file writes for
    // local models, the save call for trusted ones.
    FaultyFileSystem disk(host_.Stored("enroll/ivector"));
    disk.FailEvery(FaultyFileSystem::kWrite);
    tee_.Fail(TeeCall::kSave);
    EXPECT_EQ(Enroll(1, "ann"), ERROR_CODE_FAILED);
    tee_.Heal();
  }
  // The restart makes the engine read its storage, so a model that survived only in memory would
  // not pass.
  ASSERT_EQ(host_.Restart(), 0);
  EXPECT_EQ(Identify(0), "ann");

  ASSERT_EQ(Enroll(1, "ann"), 0);
  EXPECT_EQ(Identify(0), "");
  EXPECT_EQ(Identify(1), "ann");
}

TEST_P(MultiSpeaker, NeverCommitsAVoiceUnderTheNextId) {
  ASSERT_EQ(Enroll(0, "ann"), 0);
  // One take of three makes no model yet, so there is nothing to commit, and Ann's earlier model
  // must not be used instead.
  ASSERT_EQ(host_.Enroll(Utterance(1, 0)), 0);
  EXPECT_EQ(host_.Commit("bob").firstArg, ERROR_CODE_NO_MODELS_MGR);

  const Buffer otherPhrase = Utterance(1, 0);
  otherPhrase->text = "Hello";
  EXPECT_EQ(host_.Enroll(otherPhrase), ERROR_CODE_ENROLL_DATA_INVALID);
  EXPECT_EQ(host_.Commit("bob").firstArg, ERROR_CODE_NO_MODELS_MGR);
  EXPECT_FALSE(host_.Verify(otherPhrase).accepted);
  EXPECT_THAT(Scored(), ElementsAre("ann"));
}

TEST_P(MultiSpeaker, NeverCommitsAVoiceWhoseEnrolmentAnotherHasFollowed) {
  // Ann's model waits, its commit refused for want of an id, and Bob's enrolment begins.
  EXPECT_EQ(Enroll(0, ""), ERROR_CODE_FAILED);
  ASSERT_EQ(host_.Enroll(Utterance(1, 0)), 0);
  EXPECT_EQ(host_.Commit("bob").firstArg, ERROR_CODE_NO_MODELS_MGR);

  // Take 0 went in above, before the refused commit. Takes 1 and 2 complete the three, so that
  // refusal must not have dropped the enrolment.
  for (int take = 1; take < 3; ++take) {
    const Buffer utterance = Utterance(1, take);
    utterance->isEnd = take == 2;
    ASSERT_EQ(host_.Enroll(utterance), 0);
  }
  ASSERT_EQ(host_.Commit("bob").firstArg, 0);
  EXPECT_EQ(Identify(0), "");
  EXPECT_EQ(Identify(1), "bob");
}

TEST_P(MultiSpeaker, NeverCommitsAFinishedVoiceUnderTheIdOfAnEnrolmentThatFollowedIt) {
  // Ann's model is finished and never committed; Bob's enrolment begins.
  for (int take = 0; take < 3; ++take) ASSERT_EQ(host_.Enroll(Utterance(0, take)), 0);
  ASSERT_EQ(host_.Enroll(Utterance(1, 0)), 0);
  // Any error will do here; what matters is that nothing gets stored under Bob's id.
  EXPECT_NE(host_.Commit("bob").firstArg, 0);
  EXPECT_THAT(TracesOf("bob"), IsEmpty());

  // Whether the engine still enrols Bob or starts afresh, Ann is nobody's.
  ASSERT_EQ(Enroll(1, "bob"), 0);
  EXPECT_EQ(Identify(0), "");
  EXPECT_EQ(Identify(1), "bob");
}

TEST_P(MultiSpeaker, RefusesAnIdThatItCouldNotFindAgainAndKeepsTheEnrolmentForAnother) {
  // No id at all, one that would climb out of its folder, and one that is not valid UTF-8.
  std::vector<std::string> refused = {"", "../ann", "ann\xFF"};
  // The trusted application keeps 16 bytes of an id, so it is never handed a longer one.
  if (InTa()) refused.emplace_back("seventeen_byte_id");
  const int saves = tee_.Count(TeeCall::kSave);
  // This records the takes and fails only at the commit. The loop then tries each id on that same
  // enrolment, without new recordings.
  EXPECT_EQ(Enroll(0, refused[0]), ERROR_CODE_FAILED);
  for (const std::string& id : refused) {
    EXPECT_EQ(host_.Commit(id).firstArg, ERROR_CODE_FAILED) << id;
  }
  EXPECT_EQ(tee_.Count(TeeCall::kSave), saves);
  EXPECT_THAT(TracesOf("ann"), IsEmpty());
  // The same enrolment, recordings and all.
  ASSERT_EQ(host_.Commit("ann").firstArg, 0);
  EXPECT_EQ(TracesOf("ann").size(), 5U);
  if (!InTa()) {
    EXPECT_EQ(Enroll(2, "seventeen_byte_id"), 0);
  }

  // An id beyond ASCII is accepted if it is valid UTF-8, and must read back the same after the
  // restart.
  ASSERT_EQ(Enroll(1, "Zo\u00EB"), 0);
  ASSERT_EQ(host_.Restart(), 0);
  EXPECT_EQ(Identify(0), "ann");
  EXPECT_EQ(Identify(1), "Zo\u00EB");
}

TEST_P(MultiSpeaker, RejectsWhenNobodyCouldBeScored) {
  Sim::NpuControl npu;
  ASSERT_EQ(Enroll(0, "ann"), 0);
  ASSERT_EQ(Identify(0), "ann");
  // A NaN from the network must end in a rejection, not in a comparison with the threshold.
  npu.SpoilOutput(NAN);
  EXPECT_EQ(Identify(0), "no scores");
  npu.Heal();
  if (InTa()) {
    tee_.Fail(TeeCall::kScore);
    EXPECT_EQ(Identify(0), "no scores");
    tee_.Heal();
  }
  // Neither failure may last: Ann passes again with no restart or new enrolment.
  EXPECT_EQ(Identify(0), "ann");
}

TEST_P(MultiSpeaker, ReportsADeletionThatFailed) {
  ASSERT_EQ(Enroll(0, "ann"), 0);
  FaultyFileSystem disk(host_.Stored("enroll/ivector"));
  disk.FailEvery(FaultyFileSystem::kUnlink);
  tee_.Fail(TeeCall::kRemove);
  const Reply reply = host_.Delete({"ann"});
  EXPECT_EQ(reply.firstArg, ERROR_CODE_DELETE_FAILED);
  EXPECT_EQ(reply.text, "");

  disk.Heal();
  tee_.Heal();
  // The failed deletion must leave Ann known, or this second request would find nobody to delete.
  EXPECT_EQ(host_.Delete({"ann"}).firstArg, 0);
  EXPECT_THAT(TracesOf("ann"), IsEmpty());
}

TEST_P(MultiSpeaker, Holds128Speakers) {
  // A single utterance marked as the end is a whole enrolment, which keeps 128 of them short.
  const Buffer word = Utterance(Speak(0, 0, 0, 8000));
  word->isEnd = true;
  const auto enroll = [&](int n) {
    EXPECT_EQ(host_.Enroll(word), 0);
    return host_.Commit("s" + std::to_string(n)).firstArg;
  };
  for (int n = 0; n < 128; ++n) ASSERT_EQ(enroll(n), 0);
  ASSERT_EQ(host_.Restart(), 0);
  EXPECT_EQ(Scored().size(), 128U);
  // At the limit even s0, an id already enrolled, is refused.
  EXPECT_EQ(enroll(0), ERROR_CODE_FAILED);

  // A newcomer refused for want of room is committed once a deletion has made some.
  EXPECT_EQ(Enroll(1, "newcomer"), ERROR_CODE_FAILED);
  ASSERT_EQ(host_.Delete({"s7"}).firstArg, 0);
  // No new recordings: the enrolment refused above is still waiting, and its three recordings are
  // among the five traces.
  ASSERT_EQ(host_.Commit("newcomer").firstArg, 0);
  EXPECT_EQ(TracesOf("newcomer").size(), 5U);
  EXPECT_EQ(Identify(1), "newcomer");
  // 128 less s7 plus the newcomer.
  EXPECT_EQ(Scored().size(), 128U);
}

TEST_P(MultiSpeaker, EnginesShareTheSpeakersOfTheirOwnDataDirectoryOnly) {
  ASSERT_EQ(Enroll(0, "ann"), 0);
  {
    Host elsewhere(kMultiSpeakerScorer, Config());
    ASSERT_EQ(elsewhere.Init(), 0);
    ASSERT_EQ(elsewhere.EnrollSpeaker(1, "bob").firstArg, 0);
    EXPECT_EQ(Identify(elsewhere, 0), "");

    Host beside(kMultiSpeakerScorer, Config());
    // The extra slash spells the same directory differently, and the engines must still share it.
    beside.Info().dataDir = host_.Info().dataDir + "/";
    ASSERT_EQ(beside.Init(), 0);
    ASSERT_EQ(beside.EnrollSpeaker(2, "cy").firstArg, 0);
  }
  // The first engine was not restarted, yet it sees Cy, enrolled by its neighbour, and not Bob.
  // With trusted models this holds although one trusted application serves all three engines.
  EXPECT_THAT(Scored(), ElementsAre("ann", "cy"));
}

INSTANTIATE_TEST_SUITE_P(, MultiSpeaker, testing::Bool(),
                         [](const auto& row) { return row.param ? "InTa" : "Local"; });

}  // namespace
}  // namespace Tonmerk::Testing
