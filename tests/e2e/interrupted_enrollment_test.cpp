// Enrolments that a commit, a refused take or a new start interrupts, as a host may send them: the
// last take of each attempt is marked as such, and whatever the engine commits afterwards is of
// the voice whose takes it kept, with the recordings of those takes.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/npu/npu_control.h"
#include "device/tee/tee_control.h"
#include "support/deployment.h"
#include "support/files.h"

namespace Tonmerk::Testing {
namespace {

using Zun::IZunEngine;
using enum IZunEngine::MsgType;

constexpr int kNobody = 0;
constexpr int kAnn = 2;
constexpr int kBob = 4;
constexpr char kUbmName[] = "zun_model_03.pb";

// What befalls one take on its way.
enum class Fault {
  kNone,
  kNoBackgroundModel,  // The GMM cannot train on it.
  kNetworkFails,       // Nor can the x-vector.
  kFreeSpeechFails,    // The network fails only the second of the take's two utterances.
  kWrongText,
  kNoSamples,
};

struct Step {
  enum Kind { kTake, kCommit, kReleaseAndInit } kind;
  int voice = 0;
  int take = 0;
  bool isEnd = false;
  Fault fault = Fault::kNone;
  int32_t answer = 0;
  std::string id;
  // For the r-vector scorer, the take whose free speech goes with the phrase, where not the same.
  std::optional<int> freeTake = std::nullopt;
};

// In place of a take, for a request without its phrase or its free speech.
constexpr int kLeftOut = -1;

Step Take(int voice, int take, bool isEnd = false) {
  return {.kind = Step::kTake, .voice = voice, .take = take, .isEnd = isEnd};
}
Step Failing(int voice, int take, Fault fault, int32_t answer) {
  return {.kind = Step::kTake, .voice = voice, .take = take, .fault = fault, .answer = answer};
}
Step Commit(int32_t answer, const std::string& id = "") {
  return {.kind = Step::kCommit, .answer = answer, .id = id};
}
Step Abandon() { return {.kind = Step::kReleaseAndInit}; }
// A request of the r-vector scorer: the phrase of one take and the free speech of another.
Step Request(int voice, int phraseTake, int freeTake) {
  return {.kind = Step::kTake, .voice = voice, .take = phraseTake, .freeTake = freeTake};
}

std::vector<Step> Joined(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> steps;
  for (const auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
  return steps;
}

// Takes of one voice, the last one marked when the host has come to the end of its attempt.
std::vector<Step> Attempt(int voice, int firstTake, int takes, bool toTheEnd = true) {
  std::vector<Step> steps;
  for (int take = firstTake; take < firstTake + takes; ++take) {
    steps.push_back(Take(voice, take, toTheEnd && take == firstTake + takes - 1));
  }
  return steps;
}

// The first two takes of an attempt, and a commit that comes too early for the third.
std::vector<Step> Interrupted(int voice) {
  return Joined({Attempt(voice, 0, 2, false), {Commit(ERROR_CODE_NO_ENROLL_MODEL)}});
}

// Two takes, a third that fails with `answer`, a commit too early, and a fourth that is the last.
std::vector<Step> ThirdTakeFails(Fault fault, int32_t answer) {
  return Joined({Attempt(kAnn, 0, 2, false),
                 {Failing(kAnn, 2, fault, answer), Commit(ERROR_CODE_NO_ENROLL_MODEL),
                  Take(kAnn, 3, true), Commit(0)}});
}

// Ann's enrolment refused for want of an id, then Bob's takes that fail, a commit as Bob, and the
// rest of Bob's takes.
std::vector<Step> RefusedThenFailing(const std::vector<Step>& failing) {
  const int next = static_cast<int>(failing.size());
  return Joined({Attempt(kAnn, 0, 3),
                 {Commit(ERROR_CODE_FAILED, "")},
                 failing,
                 {Commit(ERROR_CODE_NO_MODELS_MGR, "bob")},
                 Attempt(kBob, next, 3),
                 {Commit(0, "bob")}});
}

bool Is(const Deployment& d, const Scorer& scorer) { return d.scorer.name == scorer.name; }
bool WithGmm(const Deployment& d) { return Is(d, kGmmScorer) || Is(d, kFusedScorer); }
bool WithXvector(const Deployment& d) { return Is(d, kXvectorPldaScorer) || Is(d, kFusedScorer); }
bool EngineNamesUsers(const Deployment& d) { return d.naming == Deployment::kEngineNames; }
bool HostNamesUsers(const Deployment& d) { return d.naming == Deployment::kHostNames; }
bool NamesOneAtATime(const Deployment& d) { return d.naming != Deployment::kHostNames; }

struct Case {
  const char* name;
  std::function<bool(const Deployment&)> serves;
  std::vector<Step> steps;  // The last commit is the one checked.
  int enrolled;             // Whose voice that commit stored, and not the other's; or kNobody's.
  int takesStored;
};

const Case kCases[] = {
    {"RemainingTakesAfterAnEarlyCommit", NamesOneAtATime,
     Joined({Interrupted(kAnn), {Take(kAnn, 2, true), Commit(0)}}), kAnn, 3},
    // Each leaf of the fused scorer used to end its round by its own rule, and it never ended. The
    // r-vector scorer committed the recordings of both rounds, and then of the second alone.
    {"AFreshAttemptAfterAnEarlyCommit", NamesOneAtATime,
     Joined({Interrupted(kAnn), Attempt(kAnn, 10, 4), {Commit(0)}}), kAnn, 3},
    // Takes after a whole enrolment begin another, perhaps of someone else, and until it is whole
    // no commit stores either. The single-speaker scorers stored Ann's model for Bob's commit, and
    // the r-vector scorer did so too, or made free speech the mean of both voices.
    {"TakesAfterAWholeEnrolmentMakeOneOfTheirOwn", [](const Deployment&) { return true; },
     Joined({Attempt(kAnn, 0, 3),
             {Take(kBob, 0), Commit(ERROR_CODE_NO_ENROLL_MODEL, "bob")},
             Attempt(kBob, 1, 2),
             {Commit(0, "bob")}}),
     kBob, 3},
    {"AWholeEnrolmentOfEachVoiceBeforeTheCommit", [](const Deployment&) { return true; },
     Joined({Attempt(kAnn, 0, 3), Attempt(kBob, 0, 3), {Commit(0, "bob")}}), kBob, 3},
    // A take that one model refused went on counting in the other, or lost the takes before it.
    {"ATakeThatFailsInTheGmmCountsNowhere", WithGmm,
     ThirdTakeFails(Fault::kNoBackgroundModel, ERROR_CODE_FAILED), kAnn, 3},
    {"ATakeThatTheNetworkFailsCountsNowhere", WithXvector,
     ThirdTakeFails(Fault::kNetworkFails, ERROR_CODE_FAILED), kAnn, 3},
    {"ATakeWhoseFreeSpeechFailsCountsNowhere", EngineNamesUsers,
     Joined({Attempt(kAnn, 0, 2, false),
             {Failing(kAnn, 2, Fault::kFreeSpeechFails, ERROR_CODE_FAILED), Take(kAnn, 3, true),
              Commit(0)}}),
     kAnn, 3},
    // Nothing of the abandoned voice is left in the models or among the recordings.
    {"ReleaseAndInitStartOverWithAnotherVoice", NamesOneAtATime,
     Joined({Interrupted(kAnn), {Abandon()}, Attempt(kBob, 0, 3), {Commit(0)}}), kBob, 3},
    // A finished enrolment whose commit was refused is not the next speaker's, whatever their takes
    // came to.
    {"ARefusedSpeakerIsNotStoredAfterATakeOfTheWrongText", HostNamesUsers,
     RefusedThenFailing({Failing(kBob, 0, Fault::kWrongText, ERROR_CODE_ENROLL_DATA_INVALID)}),
     kBob, 3},
    {"ARefusedSpeakerIsNotStoredAfterTakesThatTheNetworkFailed", HostNamesUsers,
     RefusedThenFailing({Failing(kBob, 0, Fault::kNetworkFails, ERROR_CODE_FAILED),
                         Failing(kBob, 1, Fault::kNetworkFails, ERROR_CODE_FAILED)}),
     kBob, 3},
    {"ARefusedSpeakerIsNotStoredAfterATakeWithoutSamples", HostNamesUsers,
     RefusedThenFailing({Failing(kBob, 0, Fault::kNoSamples, ERROR_CODE_INVALID_BUFFER)}), kBob, 3},
    // Ann's enrolment was dropped at Bob's second take, and Bob's first with it: marked, his third
    // take ended a model of two.
    {"ATakeBeforeARefusedCommitStaysWithTheTakesAfterIt", HostNamesUsers,
     Joined({Attempt(kAnn, 0, 3),
             {Take(kBob, 0), Commit(ERROR_CODE_FAILED, "")},
             Attempt(kBob, 1, 2),
             {Commit(0, "bob")}}),
     kBob, 3},
    // A refused id ended an unfinished enrolment with the engine committed, where no commit is
    // taken: the next went unanswered, and the next take began afresh.
    {"AnUnfinishedEnrolmentRefusedForItsIdIsAnsweredAgain", HostNamesUsers,
     Joined({Attempt(kAnn, 0, 2, false),
             {Commit(ERROR_CODE_FAILED, ""), Commit(ERROR_CODE_NO_MODELS_MGR, "bob")},
             Attempt(kBob, 0, 3),
             {Commit(0, "bob")}}),
     kBob, 3},
    {"AnUnfinishedEnrolmentRefusedForItsIdGoesOn", HostNamesUsers,
     Joined({Attempt(kAnn, 0, 2, false),
             {Commit(ERROR_CODE_FAILED, "")},
             Attempt(kAnn, 2, 1),
             {Commit(0, "ann")}}),
     kAnn, 3},
    // Each request that completed a model kept the recordings of that request alone, of both
    // kinds: free speech kept its last take, and the phrase the one after its model.
    {"EachKindKeepsTheTakesOfItsModel",
     EngineNamesUsers,
     {Request(kAnn, 0, kLeftOut), Request(kAnn, 1, 0), Request(kAnn, 2, 1), Request(kAnn, 3, 2),
      Commit(0)},
     kAnn,
     3},
    {"EachKindKeepsTheTakesOfItsModelOneBufferARequest",
     EngineNamesUsers,
     {Request(kAnn, 0, kLeftOut), Request(kAnn, 1, kLeftOut), Request(kAnn, kLeftOut, 0),
      Request(kAnn, 2, kLeftOut), Request(kAnn, kLeftOut, 1), Request(kAnn, 3, kLeftOut),
      Request(kAnn, kLeftOut, 2), Commit(0)},
     kAnn,
     3},
    // Until a commit refuses it, a finished enrolment outlasts a take refused after it; takes that
    // begin another, perhaps someone else's, are waited for.
    {"AFinishedEnrolmentOutlastsTakesThatFollowIt", HostNamesUsers,
     Joined({Attempt(kAnn, 0, 3),
             {Failing(kAnn, 3, Fault::kWrongText, ERROR_CODE_ENROLL_DATA_INVALID), Take(kAnn, 4),
              Commit(ERROR_CODE_NO_ENROLL_MODEL, "ann")},
             Attempt(kAnn, 5, 2),
             {Commit(0, "ann")}}),
     kAnn, 3},
    // The next request drops a finished enrolment whose commit was refused, also where a take has
    // followed it: that one alone is left, unfinished, and a commit ends it. The finished one was
    // kept, and the commit was refused for the take that followed it.
    {"ARefusedEnrolmentFollowedByATakeIsDroppedAtTheNextRequest", HostNamesUsers,
     Joined({{Take(kAnn, 0, true), Take(kAnn, 1), Commit(ERROR_CODE_FAILED, ""),
              Failing(kAnn, 2, Fault::kWrongText, ERROR_CODE_ENROLL_DATA_INVALID),
              Commit(ERROR_CODE_NO_MODELS_MGR, "bob")},
             Attempt(kBob, 0, 3),
             {Commit(0, "bob")}}),
     kBob, 3},
    // A commit refused for the take that followed does not make the finished enrolment outlast the
    // next request.
    {"ARefusalForTheTakeThatFollowedLeavesTheDropToTheNextRequest", HostNamesUsers,
     Joined({{Take(kAnn, 0, true), Take(kBob, 0), Commit(ERROR_CODE_FAILED, ""),
              Commit(ERROR_CODE_NO_ENROLL_MODEL, "bob"),
              Failing(kBob, 1, Fault::kWrongText, ERROR_CODE_ENROLL_DATA_INVALID),
              Commit(ERROR_CODE_NO_MODELS_MGR, "bob")},
             Attempt(kBob, 2, 3),
             {Commit(0, "bob")}}),
     kBob, 3},
    // A refused take after a refusal for the takes that followed leaves them to go on: the
    // finished enrolment before them is not dropped for it, nor are they ended.
    {"ARefusalForTheTakesThatFollowedOutlastsARefusedTake", HostNamesUsers,
     Joined({Attempt(kAnn, 0, 3),
             {Take(kBob, 0), Commit(ERROR_CODE_NO_ENROLL_MODEL, "bob"),
              Failing(kBob, 1, Fault::kWrongText, ERROR_CODE_ENROLL_DATA_INVALID),
              Commit(ERROR_CODE_NO_ENROLL_MODEL, "bob")},
             Attempt(kBob, 2, 2),
             {Commit(0, "bob")}}),
     kBob, 3},
};

struct Param {
  const Case* sequence;
  Deployment deployment;
};

std::vector<Param> Params() {
  std::vector<Param> params;
  for (const Case& c : kCases) {
    for (const Deployment& d : kDeployments) {
      if (c.serves(d)) params.push_back({&c, d});
    }
  }
  return params;
}

class InterruptedEnrollment : public testing::TestWithParam<Param> {
 protected:
  std::vector<Buffer> Said(const Step& step) const {
    std::vector<Buffer> spoken = Say(Deployed(), step.voice, step.take);
    if (step.freeTake) {
      spoken.clear();
      if (step.take != kLeftOut) spoken.push_back(Say(Deployed(), step.voice, step.take).front());
      if (*step.freeTake != kLeftOut) {
        spoken.push_back(Say(Deployed(), step.voice, *step.freeTake).back());
      }
    }
    std::vector<Buffer> buffers;
    for (const Buffer& said : spoken) {
      // The takes are shared between tests, and each gets marks of its own.
      auto buffer = std::make_shared<Zun::ZunPcmBuffer>(*said);
      buffer->isEnd = step.isEnd;
      if (step.fault == Fault::kWrongText) buffer->text = "Hello";
      if (step.fault == Fault::kNoSamples) buffer->sampleCount = 0;
      buffers.push_back(std::move(buffer));
    }
    return buffers;
  }

  const Deployment& Deployed() const { return GetParam().deployment; }

  // Answers the last commit's reply.
  Reply Run(DeployedHost& host) {
    Reply last(IZunEngine::ENGINE_MSG_NONE);
    const std::string ubm = host.Models().Path() + kUbmName;
    for (const Step& step : GetParam().sequence->steps) {
      const auto where = &step - GetParam().sequence->steps.data();
      switch (step.kind) {
        case Step::kTake: {
          if (step.fault == Fault::kNoBackgroundModel) std::filesystem::rename(ubm, ubm + ".away");
          if (step.fault == Fault::kNetworkFails) npu_.Fail(Sim::NpuCall::kRun);
          if (step.fault == Fault::kFreeSpeechFails) npu_.FailNth(Sim::NpuCall::kRun, 2);
          host.Engine().Enroll(Said(step));
          EXPECT_EQ(host.Await(ENGINE_MSG_ENROLL_RESULT).firstArg, step.answer) << "step " << where;
          if (step.fault == Fault::kNoBackgroundModel) std::filesystem::rename(ubm + ".away", ubm);
          npu_.Heal();
          if (Deployed().naming == Deployment::kEngineNames) host.Configure();
          break;
        }
        case Step::kCommit:
          last = host.Commit(step.id);
          tee_.Heal();
          EXPECT_EQ(last.firstArg, step.answer) << "step " << where;
          if (Deployed().naming == Deployment::kHostNames) last.text = step.id;
          break;
        case Step::kReleaseAndInit:
          host.Engine().Release();
          EXPECT_EQ(host.Init(), 0);
          if (Deployed().naming == Deployment::kEngineNames) host.Configure();
          host.BeginEnrollment();
          break;
      }
    }
    return last;
  }

 private:
  Sim::NpuControl npu_;
  const TempDir store_;
  Sim::TeeControl tee_{store_.Path()};
};

TEST_P(InterruptedEnrollment, StoresOnlyTheVoiceWhoseTakesItKept) {
  DeployedHost host(Deployed());
  ASSERT_EQ(host.Start(), 0);
  host.BeginEnrollment();
  const Case& sequence = *GetParam().sequence;
  const Reply commit = Run(host);
  const size_t perTake = Say(Deployed(), kAnn, 0).size();
  if (sequence.enrolled == kNobody) {
    // A refused commit keeps the recordings of the model before it.
    EXPECT_EQ(host.Recognize(kAnn), std::nullopt);
    EXPECT_EQ(host.Recognize(kBob), std::nullopt);
    EXPECT_EQ(ListFiles(host.Stored("enroll/pcm")).size(), sequence.takesStored * perTake);
    return;
  }
  ASSERT_EQ(commit.firstArg, 0);

  const int other = sequence.enrolled == kAnn ? kBob : kAnn;
  EXPECT_EQ(host.Recognize(sequence.enrolled), commit.text);
  EXPECT_EQ(host.Recognize(other), std::nullopt);
  if (Is(Deployed(), kFusedScorer)) {
    // Each of the pair has its owner's voice, and only that: both models came of the same takes.
    for (const int algType : {0, 1}) {
      for (const int voice : {sequence.enrolled, other}) {
        host.Recognize(voice, DeployedHost::kFreshTake + 1);
        EXPECT_EQ(host.Statistic(algType, "EnrollModelScore") >
                      host.Statistic(algType, "EnrollModelThreshold"),
                  voice == sequence.enrolled)
            << "scorer " << algType << ", voice " << voice;
      }
    }
  }
  // The phrase and free speech each keep the takes of their own model.
  std::map<std::string, int> byFolder;
  for (const std::string& file : ListFiles(host.Stored("enroll/pcm"))) {
    ++byFolder[std::filesystem::path(file).parent_path()];
  }
  EXPECT_EQ(byFolder.size(), perTake);
  for (const auto& [folder, files] : byFolder) EXPECT_EQ(files, sequence.takesStored) << folder;
}

INSTANTIATE_TEST_SUITE_P(, InterruptedEnrollment, testing::ValuesIn(Params()),
                         [](const auto& param) {
                           return std::string(param.param.sequence->name) +
                                  param.param.deployment.name;
                         });

}  // namespace
}  // namespace Tonmerk::Testing
