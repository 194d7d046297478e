// Drives every scorer, with its models in files and in the trusted application, through seeded
// sequences of what a host may send while it enrols: takes of two voices, some marked as the last,
// takes refused for their text or failing in one model, commits, verifications, Release and Init.
// After every commit answered 0 the engine must answer a verification, accept only a voice whose
// takes it stored, and keep in enroll/pcm exactly takes that joined the enrolment.
//
// Each sequence is printed with its seed. ZUN_ENROLMENT_SEED=N replays the sequence of seed N, and
// ZUN_ENROLMENT_SEQUENCES=M runs M sequences (from seed N, or 1) in place of the suite's few.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "device/npu/npu_control.h"
#include "device/tee/tee_control.h"
#include "support/deployment.h"

namespace Tonmerk::Testing {
namespace {

namespace fs = std::filesystem;
using Zun::IZunEngine;

constexpr int kVoices[] = {2, 4};  // A and B.
constexpr int kImpostor = 5;
constexpr char kUbmName[] = "zun_model_03.pb";

// Sequences of each deployment that the suite runs; an emulator runs a few times fewer steps.
#ifndef ZUN_ENROLMENT_SWEEP_SEQUENCES
#define ZUN_ENROLMENT_SWEEP_SEQUENCES 20
#endif
#ifndef ZUN_ENROLMENT_SWEEP_STEPS
#define ZUN_ENROLMENT_SWEEP_STEPS 14
#endif

enum class Kind { kTake, kRefusedTake, kFailingTake, kCommit, kVerify, kReInit };

struct Step {
  Kind kind;
  int voice = 0;  // An index into kVoices, for takes.
  bool isEnd = false;
  std::string id;  // What a commit names, where the host names speakers.
};

// Checks that a deployment still fails, for faults that are not mended yet, and that are skipped
// there for now. Remove an entry once its mend has landed.
enum class Check {
  kOneModelRecorded,  // enroll/pcm holds the takes of one model at most.
};
// Each for the deployments whose names begin so, in files and in the trusted application alike.
const std::vector<std::pair<std::string_view, Check>> kOpenChecks = {};

bool IsOpen(const Deployment& deployment, Check check) {
  for (const auto& [prefix, open] : kOpenChecks) {
    if (std::string_view(deployment.name).starts_with(prefix) && open == check) return true;
  }
  return false;
}

std::vector<Step> MakeSequence(const Deployment& deployment, uint32_t seed) {
  std::mt19937 random(seed);
  const auto chance = [&random](int percent) {
    return std::uniform_int_distribution(0, 99)(random) < percent;
  };
  std::vector<Step> steps;
  int voice = chance(50) ? 1 : 0;
  while (steps.size() < ZUN_ENROLMENT_SWEEP_STEPS) {
    // Takes come in runs of one voice, as a host's do.
    if (chance(20)) voice = 1 - voice;
    const int roll = std::uniform_int_distribution(0, 99)(random);
    Step step{roll < 50   ? Kind::kTake
              : roll < 57 ? Kind::kRefusedTake
              : roll < 64 ? Kind::kFailingTake
              : roll < 86 ? Kind::kCommit
              : roll < 94 ? Kind::kVerify
                          : Kind::kReInit,
              voice, chance(25)};
    if (step.kind == Kind::kCommit && deployment.naming == Deployment::kHostNames) {
      step.id = chance(20) ? "" : chance(50) ? "ann" : "bob";
    }
    steps.push_back(step);
  }
  return steps;
}

std::string Describe(const Step& step) {
  const char* voice = step.voice == 0 ? "A" : "B";
  const char* end = step.isEnd ? "*" : "";
  switch (step.kind) {
    case Kind::kTake:
      return std::string(voice) + end;
    case Kind::kRefusedTake:
      return std::string(voice) + end + "(text)";
    case Kind::kFailingTake:
      return std::string(voice) + end + "(fails)";
    case Kind::kCommit:
      return "commit" + (step.id.empty() ? "" : "(" + step.id + ")");
    case Kind::kVerify:
      return "verify";
    case Kind::kReInit:
      return "release+init";
  }
  return "";
}

std::string Describe(const std::vector<Step>& steps) {
  std::string text;
  for (const Step& step : steps) text += (text.empty() ? "" : " ") + Describe(step);
  return text;
}

// Failures so far in the running test, so that each sequence can tell its own.
int Failures() {
  const testing::TestResult* result =
      testing::UnitTest::GetInstance()->current_test_info()->result();
  int failures = 0;
  for (int i = 0; i < result->total_part_count(); ++i) {
    if (result->GetTestPartResult(i).failed()) ++failures;
  }
  return failures;
}

// A take sent to the engine: the recordings, and whether it joined the enrolment.
struct Take {
  int voice;
  std::vector<Buffer> said;
  bool isEnd;
  bool joined;
  bool superseded = false;  // By a later request, after a commit that named no one.
  bool uncertain = false;   // It may count or not: a take that followed failed in the GMM.
};

// What the host knows of the engine, from what the engine answered and the enrolment protocol:
// takes that answered 0 join the enrolment, a model is complete when `enrollNum` of them have
// joined or (but for the GMM) one was marked as the last, and a commit that passes stores the
// latest complete model and starts a new enrolment. Release and Init forget the takes.
class Sequence {
 public:
  Sequence(const Deployment& deployment, uint32_t seed)
      : deployment_(deployment),
        seed_(seed),
        steps_(MakeSequence(deployment, seed)),
        host_(deployment) {
    host_.Info().dataDir = root_ / "data";
    fs::create_directory(host_.Info().dataDir);
  }

  // Answers whether the sequence met no failure.
  bool Run() {
    const int failuresBefore = Failures();
    const auto failed = [failuresBefore] { return Failures() > failuresBefore; };
    SCOPED_TRACE(testing::Message()
                 << deployment_.name << " seed " << seed_ << ": " << Describe(steps_));
    std::cout << deployment_.name << " seed " << seed_ << ": " << Describe(steps_) << std::endl;
    try {
      EXPECT_EQ(host_.Start(), 0);
      beginning_ = true;
      for (size_t i = 0; i < steps_.size() && !failed(); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i + 1 << ", " << Describe(steps_[i]));
        Do(steps_[i]);
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the engine did not answer: " << e.what();
    }
    if (failed()) std::cout << "  answered: " << answers_ << std::endl;
    return !failed();
  }

 private:
  void Do(const Step& step) {
    switch (step.kind) {
      case Kind::kTake:
      case Kind::kRefusedTake:
      case Kind::kFailingTake:
        return SendTake(step);
      case Kind::kCommit:
        return CommitAndCheck(step.id);
      case Kind::kVerify:
        return VerifyAny();
      case Kind::kReInit:
        host_.Engine().Release();
        ASSERT_EQ(host_.Start(), 0);
        beginning_ = true;
        takes_.clear();
        enrolling_ = false;
        return;
    }
  }

  void SendTake(const Step& step) {
    // As a host does when it starts an enrolment, and only then: the engine verifies otherwise.
    if (std::exchange(beginning_, false)) host_.BeginEnrollment();
    Take take{step.voice, {}, step.isEnd, false};
    for (const Buffer& buffer : Say(deployment_, kVoices[step.voice], nextTake_[step.voice]++)) {
      take.said.push_back(std::make_shared<Zun::ZunPcmBuffer>(*buffer));
      take.said.back()->isEnd = step.isEnd;
    }
    if (step.kind == Kind::kRefusedTake) take.said.front()->text = "Hello";
    const std::string ubm = host_.Models().Path() + kUbmName;
    const bool withoutUbm = step.kind == Kind::kFailingTake && fs::exists(ubm) &&
                            (deployment_.scorer.name == kGmmScorer.name ||
                             (deployment_.scorer.name == kFusedScorer.name && step.voice == 0));
    if (withoutUbm) {
      fs::rename(ubm, ubm + ".away");
    } else if (step.kind == Kind::kFailingTake) {
      npu_.FailNth(Sim::NpuCall::kRun, 1);
    }
    host_.Engine().Enroll(take.said);
    const int32_t answer = host_.Await(IZunEngine::ENGINE_MSG_ENROLL_RESULT).firstArg;
    answers_ += Describe(step) + "=" + std::to_string(answer) + " ";
    if (withoutUbm) fs::rename(ubm + ".away", ubm);
    npu_.Heal();
    take.joined = answer == 0;
    enrolling_ = true;
    // The GMM drops its batch when the take that completes it fails; which takes the fused
    // scorer's x-vector then keeps is its own affair, so long as both models agree.
    if (!take.joined && !EndsAtLast()) {
      for (Take& earlier : takes_) earlier.uncertain = true;
    }
    // A model that the host named no one for is dropped by any later enrolment request.
    if (refusedComplete_) {
      for (Take& earlier : takes_) earlier.superseded = true;
      refusedComplete_ = false;
    }
    takes_.push_back(take);
    mayHaveEnded_ = false;
  }

  // The takes that may be in a model now, and whether they make a complete one by themselves.
  struct Pending {
    std::vector<const Take*> takes;
    std::set<int> voices;
    bool complete = false;
    size_t lastModel = 0;   // How many takes the latest complete model has, where all are sure.
    size_t count = 0;       // All joined takes.
    size_t sureCount = 0;   // Those that surely count.
    bool underWay = false;  // Takes joined since the latest complete model.
  };
  Pending Joined() {
    Pending pending;
    int count = 0;
    bool sure = true;
    for (const Take& take : takes_) {
      if (!take.joined || take.superseded) continue;
      pending.takes.push_back(&take);
      pending.voices.insert(take.voice);
      pending.underWay = true;
      if (take.uncertain) {
        sure = false;
        continue;
      }
      ++pending.sureCount;
      if (++count == static_cast<int>(host_.Info().enrollNum) || (take.isEnd && EndsAtLast())) {
        pending.complete = true;
        pending.lastModel = sure ? count : 0;
        pending.underWay = false;
        count = 0;
      }
    }
    pending.count = pending.takes.size();
    return pending;
  }

  // The GMM counts takes and pays no heed to the last one's mark, so the fused scorer's models are
  // surely complete only at the count.
  bool EndsAtLast() const {
    return deployment_.scorer.name != kGmmScorer.name &&
           deployment_.scorer.name != kFusedScorer.name;
  }

  void CommitAndCheck(const std::string& id) {
    if (!enrolling_) {
      // Nothing to commit: the engine answers no such request.
      host_.Engine().CommitModel(id);
      host_.TakeReplies();
      return;
    }
    const Pending pending = Joined();
    if (deployment_.naming == Deployment::kEngineNames) host_.Configure();
    host_.Engine().CommitModel(id);
    std::optional<Reply> reply;
    for (const Reply& r : host_.TakeReplies()) {
      if (r.msgId == IZunEngine::ENGINE_MSG_COMMIT_MODEL_RESULT) reply = r;
    }
    if (!reply) {
      // A commit that failed otherwise than for an unfinished enrolment may have ended it.
      EXPECT_TRUE(mayHaveEnded_) << "a commit went unanswered";
      return;
    }
    answers_ += "commit=" + std::to_string(reply->firstArg) + " ";
    const bool named = deployment_.naming != Deployment::kHostNames || !id.empty();
    // Takes of one voice that make a model: the commit must store it, unless the engine finds that
    // voice enrolled already as another user.
    // Where the host names speakers, takes that followed the model may be someone else's: the
    // commit waits for them to make a model of their own.
    const bool clearCase = pending.complete && pending.voices.size() == 1 && named &&
                           !(deployment_.naming == Deployment::kHostNames && pending.underWay);
    if (reply->firstArg != 0) {
      Refused(*reply, pending, clearCase);
    } else {
      Committed(*reply, id, pending, clearCase);
    }
  }

  void Refused(const Reply& reply, const Pending& pending, bool clearCase) {
    // Whether the takes of a voice enrolled already go on is the engine's affair.
    if (reply.firstArg == ERROR_CODE_NOT_ENROLLED) {
      for (Take& take : takes_) take.uncertain = true;
    }
    // With no take kept, the engine is ready again and takes no second commit; the r-vector scorer
    // goes on enrolling. A commit that failed otherwise than as unfinished may have ended the
    // enrolment too.
    if (reply.firstArg == ERROR_CODE_NO_ENROLL_MODEL && pending.count == 0 &&
        deployment_.scorer.name != kRvectorScorer.name) {
      enrolling_ = false;
    }
    mayHaveEnded_ = (reply.firstArg != ERROR_CODE_NO_ENROLL_MODEL &&
                     reply.firstArg != ERROR_CODE_NOT_ENROLLED) ||
                    pending.sureCount == 0;
    if (clearCase) {
      const bool knownVoice = deployment_.naming == Deployment::kEngineNames &&
                              reply.firstArg == ERROR_CODE_NOT_ENROLLED &&
                              KnowsVoice(*pending.voices.begin());
      EXPECT_TRUE(knownVoice) << "a complete enrolment of one voice was refused: "
                              << reply.firstArg;
    }
    if (deployment_.naming == Deployment::kHostNames) {
      // A complete enrolment refused for its id is dropped by the next enrolment request; one that
      // takes followed goes on with them; an unfinished one may go on or not.
      if (pending.complete && pending.underWay && reply.firstArg == ERROR_CODE_NO_ENROLL_MODEL) {
        return;
      }
      if (pending.complete) {
        refusedComplete_ = true;
      } else {
        for (Take& take : takes_) take.uncertain = true;
      }
    }
  }

  void Committed(const Reply& reply, const std::string& id, const Pending& pending,
                 bool clearCase) {
    const std::string user = deployment_.naming == Deployment::kOneSpeaker  ? ""
                             : deployment_.naming == Deployment::kHostNames ? id
                                                                            : reply.text;
    const int failuresBefore = Failures();
    const std::set<int> stored = StoredVoices(user, pending);
    if (Failures() > failuresBefore) return;
    EXPECT_FALSE(stored.empty()) << "enroll/pcm holds no take of the committed model";
    if (clearCase) {
      EXPECT_EQ(stored, pending.voices);
    }
    users_[user] = stored;
    takes_.clear();
    enrolling_ = false;
    mayHaveEnded_ = false;
    beginning_ = true;
    for (const int voice : {0, 1}) ExpectKnown(voice, host_.Recognize(kVoices[voice]));
    EXPECT_EQ(host_.Recognize(kImpostor), std::nullopt) << "an impostor is accepted";
    const bool sureModel = clearCase && pending.lastModel == host_.Info().enrollNum;
    if (sureModel) {
      // Accepted at all; as whom, ExpectKnown has checked.
      EXPECT_TRUE(host_.Recognize(kVoices[*stored.begin()]).has_value())
          << "the enrolled voice is not accepted";
    }
    if (deployment_.scorer.name == kFusedScorer.name) ExpectPairOf(stored, sureModel);
  }

  // Each model of the fused scorer on its own accepts only voices of the stored takes, and, where
  // they are one voice's whole model, that voice: the two came of the same takes.
  void ExpectPairOf(const std::set<int>& stored, bool sureModel) {
    for (const int algType : {0, 1}) {
      for (const int voice : {0, 1}) {
        host_.Recognize(kVoices[voice], DeployedHost::kFreshTake + 1);
        const bool accepted = host_.Statistic(algType, "EnrollModelScore") >
                              host_.Statistic(algType, "EnrollModelThreshold");
        if (!stored.contains(voice)) {
          EXPECT_FALSE(accepted) << (algType == 0 ? "the GMM" : "the x-vector") << " accepts "
                                 << (voice == 0 ? "A" : "B") << ", whose takes were not stored";
        } else if (sureModel) {
          EXPECT_TRUE(accepted) << (algType == 0 ? "the GMM" : "the x-vector") << " rejects "
                                << (voice == 0 ? "A" : "B") << ", whose model it holds";
        }
      }
    }
  }

  bool KnowsVoice(int voice) const {
    for (const auto& [id, voices] : users_) {
      if (voices.contains(voice)) return true;
    }
    return false;
  }

  // The voices of the takes in the committed model's enroll/pcm, each of which must be a take that
  // joined this enrolment.
  std::set<int> StoredVoices(const std::string& user, const Pending& pending) {
    std::string dir = host_.Stored("enroll/pcm");
    if (deployment_.HasUsers()) dir += "/" + user;
    std::set<const Take*> found;
    for (const std::string& file : ListFiles(dir)) {
      const std::string bytes = ReadFile((fs::path(dir) / file).string());
      const Take* match = nullptr;
      for (const Take* take : pending.takes) {
        for (const Buffer& buffer : take->said) {
          const std::string_view samples(reinterpret_cast<const char*>(buffer->pcm.get()),
                                         buffer->sampleCount * sizeof(int16_t));
          if (bytes == samples) match = take;
        }
      }
      if (match == nullptr) {
        ADD_FAILURE() << "enroll/pcm holds " << file << ", which is no take of this enrolment";
        continue;
      }
      found.insert(match);
    }
    if (!IsOpen(deployment_, Check::kOneModelRecorded)) {
      EXPECT_LE(found.size(), host_.Info().enrollNum) << "enroll/pcm holds more than one model";
    }
    std::set<int> voices;
    for (const Take* take : found) voices.insert(take->voice);
    return voices;
  }

  // A voice may be accepted only as a user whose stored takes include it.
  void ExpectKnown(int voice, const std::optional<std::string>& as) {
    if (!as) return;
    const auto user = users_.find(deployment_.naming == Deployment::kOneSpeaker ? "" : *as);
    EXPECT_TRUE(user != users_.end() && user->second.contains(voice))
        << (voice == 0 ? "A" : "B") << " is accepted as \"" << *as
        << "\", who was enrolled from other takes";
  }

  // While an enrolment is open the engine may leave it unanswered; otherwise it must answer.
  void VerifyAny() {
    const int voice = nextTake_[0] % 2;
    const std::vector<Buffer> said = Say(deployment_, kVoices[voice], DeployedHost::kFreshTake);
    host_.Engine().StartVerification();
    host_.Engine().WritePcm({said.front(), said.size() > 1 ? said.back() : nullptr});
    host_.Engine().StopVerification();
    bool answered = false;
    for (const Reply& reply : host_.TakeReplies()) {
      if (reply.msgId != IZunEngine::ENGINE_MSG_VERIFICATION_RESULT) continue;
      answered = true;
      ExpectKnown(voice, Recognized(deployment_,
                                    Host::Verdict{reply.firstArg != 0, ParseJson(reply.text)}));
    }
    if (!enrolling_) {
      EXPECT_TRUE(answered) << "a verification went unanswered";
    }
  }

  const Deployment deployment_;
  const uint32_t seed_;
  const std::vector<Step> steps_;
  const TempDir root_;
  Sim::TeeControl tee_{root_ / "secure"};
  Sim::NpuControl npu_;
  DeployedHost host_;
  int nextTake_[2] = {0, 0};
  std::vector<Take> takes_;       // Since the last commit that passed, or Init.
  bool enrolling_ = false;        // Whether a take was sent since then.
  bool beginning_ = true;         // The next take begins an enrolment.
  bool refusedComplete_ = false;  // A complete model waits for a host that named no one.
  bool mayHaveEnded_ = false;     // The last commit failed otherwise than as unfinished.
  std::string answers_;
  std::map<std::string, std::set<int>> users_;  // Their stored voices; "" for the one speaker.
};

std::optional<uint32_t> FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
}

const Deployment kSwept[] = {
    kDeployments[0],
    kDeployments[1],
    kDeployments[2],
    kDeployments[3],
    {"XvectorCosineLocal", kXvectorCosineScorer, Deployment::kOneSpeaker, false},
    {"XvectorCosineInTa", kXvectorCosineScorer, Deployment::kOneSpeaker, true},
    kDeployments[4],
    kDeployments[5],
    kDeployments[6],
    kDeployments[7],
    kDeployments[8],
    kDeployments[9],
};

class EnrolmentSweepTest : public testing::TestWithParam<Deployment> {};

TEST_P(EnrolmentSweepTest, OnlyStoredTakesAreAccepted) {
  const std::optional<uint32_t> seed = FromEnvironment("ZUN_ENROLMENT_SEED");
  const uint32_t count =
      FromEnvironment("ZUN_ENROLMENT_SEQUENCES").value_or(seed ? 1 : ZUN_ENROLMENT_SWEEP_SEQUENCES);
  std::vector<uint32_t> failed;
  for (uint32_t n = seed.value_or(1); n < seed.value_or(1) + count; ++n) {
    if (!Sequence(GetParam(), n).Run()) failed.push_back(n);
  }
  if (!failed.empty()) {
    std::cout << GetParam().name << " failed with the seeds";
    for (const uint32_t n : failed) std::cout << " " << n;
    std::cout << std::endl;
  }
}

std::string Name(const testing::TestParamInfo<Deployment>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(, EnrolmentSweepTest, testing::ValuesIn(kSwept), Name);

}  // namespace
}  // namespace Tonmerk::Testing
