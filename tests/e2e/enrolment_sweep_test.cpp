// Drives every scorer, with its models in files and in the trusted application, through seeded
// sequences of what a host may send while it enrols: takes of two voices, some marked as the last,
// takes refused for their text or failing in one model, phrase and free speech in requests of their
// own, commits, re-enrolments of a stored user, deletions, verifications, Release and Init, and
// commits and deletions while the trusted application fails or forgets what it is told.
//
// The expected state comes from a model of the enrolment protocol that the host's guide gives,
// which knows of a scorer only what its enrolment is: how many takes complete a model, whether a
// take marked as the last does, which phrases make models of their own, and who names its users.
// Every answer is checked against the model, and after every commit and deletion so is what is
// stored: each user's recordings are the takes of their model, the registry lists the users, a
// voice is accepted only as a user whose model holds it, a user of one voice accepts that voice,
// and no deleted user's model stays in the trusted application.
//
// Each sequence is printed with its seed, and each deployment's count of each check at the end.
// ZUN_ENROLMENT_SEED=N replays the sequence of seed N, and ZUN_ENROLMENT_SEQUENCES=M runs M
// sequences (from seed N, or 1) in place of the suite's few.
#include <array>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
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
using Sim::TeeCall;
using Zun::IZunEngine;

constexpr int kVoices[] = {2, 4};  // A and B.
constexpr int kImpostor = 5;
constexpr char kUbmName[] = "zun_model_03.pb";
constexpr size_t kMaxEngineNamedUsers = 10;

// Sequences of each deployment that the suite runs; an emulator runs a few times fewer steps.
#ifndef ZUN_ENROLMENT_SWEEP_SEQUENCES
#define ZUN_ENROLMENT_SWEEP_SEQUENCES 20
#endif
#ifndef ZUN_ENROLMENT_SWEEP_STEPS
#define ZUN_ENROLMENT_SWEEP_STEPS 20
#endif

// How a take is made to fail in one model.
enum class Failing {
  kNetwork,              // The network fails once.
  kBackground,           // The background model is away.
  kBackgroundOrNetwork,  // A's takes lose the background model, B's the network.
};

// What a scorer's enrolment is, as far as a host can tell.
struct Enrolment {
  bool endsAtMark;  // A take marked as the last completes a model, as the count of takes does.
  // Free speech makes a model of its own beside the phrase's, from its own takes: of all its
  // rounds.
  bool freeSpeech;
  bool pair;  // Two models decide, each of which a host can see on its own.
  Failing failing;
};

struct Swept {
  Deployment deployment;
  Enrolment enrolment;
};

void PrintTo(const Swept& swept, std::ostream* out) { *out << swept.deployment.name; }

constexpr Enrolment kCounted{false, false, false, Failing::kBackground};
constexpr Enrolment kMarked{true, false, false, Failing::kNetwork};
constexpr Enrolment kCountedPair{false, false, true, Failing::kBackgroundOrNetwork};
constexpr Enrolment kMarkedWithFreeSpeech{true, true, false, Failing::kNetwork};

const Swept kSwept[] = {
    {kDeployments[0], kCounted},
    {kDeployments[1], kCounted},
    {kDeployments[2], kMarked},
    {kDeployments[3], kMarked},
    {{"XvectorCosineLocal", kXvectorCosineScorer, Deployment::kOneSpeaker, false}, kMarked},
    {{"XvectorCosineInTa", kXvectorCosineScorer, Deployment::kOneSpeaker, true}, kMarked},
    {kDeployments[4], kCountedPair},
    {kDeployments[5], kCountedPair},
    {kDeployments[6], kMarkedWithFreeSpeech},
    {kDeployments[7], kMarkedWithFreeSpeech},
    {kDeployments[8], kMarked},
    {kDeployments[9], kMarked},
};

// What the sweep checks, each counted where it ran.
enum class Check {
  kTakeAnswered,          // A take that holds the phrase joins the enrolment.
  kCommitAnswered,        // A commit is answered, or not, as the protocol says.
  kDeletionAnswered,      // Likewise a deletion.
  kVerificationAnswered,  // A verification is answered unless the engine is enrolling.
  kStoredTakes,           // Each user's recordings are the takes of their model.
  kListed,                // The registry lists the users, and no one else.
  kOnlyOwnersAccepted,    // A voice is accepted only as a user whose model holds it.
  kEnrolledAccepted,      // A user whose model is one voice's accepts that voice.
  kImpostorRejected,
  kPairAgrees,            // Each model of a pair alone accepts only the stored voices, and those.
  kDeletedLeavesNothing,  // The trusted application holds nothing of a deleted user.
};

constexpr std::pair<Check, const char*> kCheckNames[] = {
    {Check::kTakeAnswered, "take answered"},
    {Check::kCommitAnswered, "commit answered"},
    {Check::kDeletionAnswered, "deletion answered"},
    {Check::kVerificationAnswered, "verification answered"},
    {Check::kStoredTakes, "stored takes"},
    {Check::kListed, "users listed"},
    {Check::kOnlyOwnersAccepted, "only owners accepted"},
    {Check::kEnrolledAccepted, "enrolled voice accepted"},
    {Check::kImpostorRejected, "impostor rejected"},
    {Check::kPairAgrees, "pair agrees"},
    {Check::kDeletedLeavesNothing, "deletion leaves nothing"},
};

bool Concerns(const Swept& swept, Check check) {
  switch (check) {
    case Check::kDeletionAnswered:
    case Check::kListed:
      return swept.deployment.HasUsers();
    case Check::kDeletedLeavesNothing:
      return swept.deployment.HasUsers() && swept.deployment.inTa;
    case Check::kPairAgrees:
      return swept.enrolment.pair;
    default:
      return true;
  }
}

using Counts = std::map<Check, int>;

enum class Kind {
  kTake,
  kRefusedTake,
  kFailingTake,
  kCommit,
  kReEnrol,  // A stored user with another voice, from whole takes, and a commit.
  kDelete,
  kVerify,
  kReInit,
};

// What the trusted application does wrong during a commit or a deletion.
enum class Fault { kNone, kForgetSave, kFailRemove, kForgetRemove };

// What a request carries: the phrase, and free speech for a scorer that hears it too.
enum Stream { kPhrase, kFree, kStreams };

struct Step {
  Kind kind;
  int voice = 0;  // An index into kVoices, for takes and re-enrolments.
  bool isEnd = false;
  std::array<bool, kStreams> streams = {true, true};
  std::string id;  // What a commit names, where the host names speakers.
  Fault fault = Fault::kNone;
  int nth = 1;        // Which call the fault meets.
  int pick = 0;       // Which stored user a deletion or a re-enrolment takes.
  bool known = true;  // Whether a deletion names a stored user.
};

std::vector<Step> MakeSequence(const Swept& swept, uint32_t seed) {
  std::mt19937 random(seed);
  const auto chance = [&random](int percent) {
    return std::uniform_int_distribution(0, 99)(random) < percent;
  };
  const auto number = [&random](int from, int to) {
    return std::uniform_int_distribution(from, to)(random);
  };
  const Deployment& deployment = swept.deployment;
  std::vector<Step> steps;
  int voice = chance(50) ? 1 : 0;
  while (steps.size() < ZUN_ENROLMENT_SWEEP_STEPS) {
    // Takes come in runs of one voice, as a host's do.
    if (chance(20)) voice = 1 - voice;
    const int roll = number(0, 99);
    Step step{roll < 40   ? Kind::kTake
              : roll < 45 ? Kind::kRefusedTake
              : roll < 50 ? Kind::kFailingTake
              : roll < 68 ? Kind::kCommit
              : roll < 78 ? Kind::kReEnrol
              : roll < 88 ? (deployment.HasUsers() ? Kind::kDelete : Kind::kTake)
              : roll < 95 ? Kind::kVerify
                          : Kind::kReInit,
              voice, chance(25)};
    if (swept.enrolment.freeSpeech && step.kind != Kind::kRefusedTake && chance(30)) {
      step.streams = chance(50) ? std::array{true, false} : std::array{false, true};
    }
    if (step.kind == Kind::kCommit && deployment.naming == Deployment::kHostNames) {
      step.id = chance(35) ? "" : chance(50) ? "ann" : "bob";
    }
    // A save that the application forgets matters most where a model replaces another.
    if (step.kind == Kind::kReEnrol && deployment.inTa && chance(60)) {
      step.fault = Fault::kForgetSave;
      step.nth = number(1, 2);
    }
    if (step.kind == Kind::kCommit && deployment.inTa && chance(40)) {
      const int fault = number(0, 2);
      step.fault = fault == 0   ? Fault::kForgetSave
                   : fault == 1 ? Fault::kFailRemove
                                : Fault::kForgetRemove;
      step.nth = number(1, fault == 0 ? 2 : 3);
    }
    if (step.kind == Kind::kDelete) {
      step.known = chance(90);
      if (deployment.inTa && chance(60)) {
        step.fault = chance(50) ? Fault::kFailRemove : Fault::kForgetRemove;
        step.nth = number(1, 2);
      }
    }
    step.pick = number(0, 9);
    steps.push_back(step);
  }
  return steps;
}

std::string Describe(Fault fault, int nth) {
  switch (fault) {
    case Fault::kNone:
      return "";
    case Fault::kForgetSave:
      return "[save " + std::to_string(nth) + " forgotten]";
    case Fault::kFailRemove:
      return "[removals fail]";
    case Fault::kForgetRemove:
      return "[removal " + std::to_string(nth) + " forgotten]";
  }
  return "";
}

std::string Describe(const Step& step) {
  const std::string voice = step.voice == 0 ? "A" : "B";
  std::string take = voice + (step.isEnd ? "*" : "") + (step.streams[kPhrase] ? "" : "(free)") +
                     (step.streams[kFree] ? "" : "(phrase)");
  switch (step.kind) {
    case Kind::kTake:
      return take;
    case Kind::kRefusedTake:
      return take + "(text)";
    case Kind::kFailingTake:
      return take + "(fails)";
    case Kind::kCommit:
      return "commit" + (step.id.empty() ? "" : "(" + step.id + ")") +
             Describe(step.fault, step.nth);
    case Kind::kReEnrol:
      return "reenrol" + Describe(step.fault, step.nth);
    case Kind::kDelete:
      return std::string(step.known ? "delete" : "delete(unknown)") +
             Describe(step.fault, step.nth);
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

// One recording of a request: the take, and which stream of it.
struct Piece {
  size_t take;
  Stream stream;
  bool operator==(const Piece& other) const = default;
  bool operator<(const Piece& other) const {
    return std::pair(take, stream) < std::pair(other.take, other.stream);
  }
};
void PrintTo(const Piece& piece, std::ostream* out) {
  *out << "#" << piece.take + 1 << (piece.stream == kPhrase ? "" : "(free)");
}
using Pieces = std::set<Piece>;

// The takes of each stream that a model was built of.
using Model = std::array<Pieces, kStreams>;

struct User {
  Model model;
  // A commit that replaced the model failed in the trusted application: it may hold the model
  // before, or none.
  bool mayBeGone = false;
};

// An enrolment as the protocol has it, for each stream: the takes of its model (the round completed
// last of a phrase, every round completed of free speech), and those that joined since.
struct Round {
  std::optional<Pieces> complete;
  Pieces underWay;
};

// What the host knows of the engine, from what the engine answered and the enrolment protocol:
// takes answered 0 join the enrolment, each stream's model is complete when `enrollNum` of its
// takes have joined or (where the enrolment has it so) one was marked as the last, later takes of
// the stream start another round, the enrolment is complete when every stream's model is, a take
// after that begins a new enrolment, and a commit that passes stores each stream's model and starts
// a new enrolment. Release and Init forget the takes.
class Sequence {
 public:
  Sequence(const Swept& swept, uint32_t seed, Counts& counts)
      : deployment_(swept.deployment),
        enrolment_(swept.enrolment),
        seed_(seed),
        steps_(MakeSequence(swept, seed)),
        counts_(counts),
        host_(deployment_) {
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
        return CommitAndCheck(step);
      case Kind::kReEnrol:
        return ReEnrol(step);
      case Kind::kDelete:
        return DeleteAndCheck(step);
      case Kind::kVerify:
        return VerifyAny();
      case Kind::kReInit:
        host_.Engine().Release();
        ASSERT_EQ(host_.Start(), 0);
        EndEnrolment();
        reEnrolling_.reset();
        return;
    }
  }

  void Ran(Check check) { ++counts_[check]; }

  void Note(const std::string& what, int32_t answer) {
    answers_ += what + "=" + std::to_string(answer) + " ";
  }

  // --- The protocol ---------------------------------------------------------------------------

  // A host begins each enrolment by saying whose it is.
  void Begin() {
    if (deployment_.naming == Deployment::kEngineNames) {
      host_.BeginEnrollment(reEnrolling_.value_or(""));
    } else if (deployment_.naming == Deployment::kOneSpeaker) {
      host_.SetParameter(reEnrolling_ ? R"({"set_reenroll": true})" : R"({"set_reenroll": false})");
    }
  }

  void EndEnrolment() {
    enrolling_ = false;
    beginning_ = true;
    rounds_ = {};
    refusedWaits_ = false;
    follows_ = false;
  }

  std::vector<Stream> Streams() const {
    if (enrolment_.freeSpeech) return {kPhrase, kFree};
    return {kPhrase};
  }

  bool Complete() const {
    for (const Stream stream : Streams()) {
      if (!rounds_[stream].complete) return false;
    }
    return true;
  }

  bool UnderWay() const {
    for (const Stream stream : Streams()) {
      if (!rounds_[stream].underWay.empty()) return true;
    }
    return false;
  }

  Model CompleteModel() const {
    Model model;
    for (const Stream stream : Streams()) model[stream] = *rounds_[stream].complete;
    return model;
  }

  std::set<int> Voices(const Model& model) const {
    std::set<int> voices;
    for (const Pieces& pieces : model) {
      for (const Piece& piece : pieces) voices.insert(takes_[piece.take].voice);
    }
    return voices;
  }

  // The users whose model holds any of the voices.
  std::set<std::string> Owners(const std::set<int>& voices) const {
    std::set<std::string> owners;
    for (const auto& [id, user] : users_) {
      for (const int voice : Voices(user.model)) {
        if (voices.contains(voice)) owners.insert(id);
      }
    }
    return owners;
  }

  // --- Takes ----------------------------------------------------------------------------------

  struct Take {
    int voice;
    std::vector<std::pair<Stream, Buffer>> said;
  };

  void SendTake(const Step& step) {
    if (std::exchange(beginning_, false)) Begin();
    // A complete enrolment that a commit refused may be another speaker's: the next enrolment
    // request drops it, whatever it answers. Takes that followed it go on, unfinished.
    if (std::exchange(refusedWaits_, false) && !std::exchange(follows_, false)) rounds_ = {};

    Take take{step.voice, {}};
    const std::vector<Buffer> said = Say(deployment_, kVoices[step.voice], nextTake_[step.voice]++);
    for (size_t i = 0; i < said.size(); ++i) {
      const Stream stream = i == 0 ? kPhrase : kFree;
      if (!step.streams[stream]) continue;
      take.said.emplace_back(stream, std::make_shared<Zun::ZunPcmBuffer>(*said[i]));
      take.said.back().second->isEnd = step.isEnd;
    }
    if (step.kind == Kind::kRefusedTake) take.said.front().second->text = "Hello";

    const std::string ubm = host_.Models().Path() + kUbmName;
    const bool withoutUbm =
        step.kind == Kind::kFailingTake &&
        (enrolment_.failing == Failing::kBackground ||
         (enrolment_.failing == Failing::kBackgroundOrNetwork && step.voice == 0));
    if (withoutUbm) {
      fs::rename(ubm, ubm + ".away");
    } else if (step.kind == Kind::kFailingTake) {
      npu_.FailNth(Sim::NpuCall::kRun, 1);
    }
    std::vector<Buffer> buffers;
    for (const auto& [stream, buffer] : take.said) buffers.push_back(buffer);
    host_.Engine().Enroll(buffers);
    const int32_t answer = host_.Await(IZunEngine::ENGINE_MSG_ENROLL_RESULT).firstArg;
    Note(Describe(step), answer);
    if (withoutUbm) fs::rename(ubm + ".away", ubm);
    npu_.Heal();

    takes_.push_back(take);
    enrolling_ = true;
    if (step.kind == Kind::kTake) {
      Ran(Check::kTakeAnswered);
      EXPECT_EQ(answer, 0) << "a take of the phrase was refused";
    }
    // A take answered with an error counts for nothing. Another begins a new enrolment after a
    // complete one, which it replaces once it is complete too.
    if (answer != 0) return;
    if (Complete()) {
      rounds_ = {};
      follows_ = true;
    }
    for (const auto& [stream, buffer] : take.said) {
      Round& round = rounds_[stream];
      round.underWay.insert({takes_.size() - 1, stream});
      if (round.underWay.size() == host_.Info().enrollNum ||
          (step.isEnd && enrolment_.endsAtMark)) {
        Pieces model = std::exchange(round.underWay, {});
        // Free speech is of every round that the enrolment has ended; a phrase of its latest.
        if (stream == kFree && round.complete)
          model.insert(round.complete->begin(), round.complete->end());
        round.complete = std::move(model);
      }
    }
    if (Complete()) follows_ = false;
  }

  // The next enrolment renews a stored user: one of another voice than the step's, where there is
  // one. It waits for that enrolment to begin.
  // A ready engine renews a stored user with another voice than theirs, from whole takes, and
  // commits, as a host does; an enrolling one is left to its enrolment.
  void ReEnrol(const Step& step) {
    if (enrolling_ || users_.empty()) return;
    auto user = users_.begin();
    std::advance(user, step.pick % static_cast<int>(users_.size()));
    reEnrolling_ = user->first;
    const std::set<int> voices = Voices(user->second.model);
    Step take{Kind::kTake,
              voices.contains(step.voice) && voices.size() == 1 ? 1 - step.voice : step.voice};
    for (uint32_t i = 0; i < host_.Info().enrollNum; ++i) {
      take.isEnd = i + 1 == host_.Info().enrollNum;
      SendTake(take);
    }
    Step commit{Kind::kCommit};
    if (deployment_.naming == Deployment::kHostNames) commit.id = *reEnrolling_;
    commit.fault = step.fault;
    commit.nth = step.nth;
    CommitAndCheck(commit);
    // Where the host names speakers, the id alone says whom a commit renews.
    if (deployment_.naming == Deployment::kHostNames) reEnrolling_.reset();
  }

  // --- Commits --------------------------------------------------------------------------------

  void Arm(Fault fault, int nth) {
    switch (fault) {
      case Fault::kNone:
        return;
      case Fault::kForgetSave:
        return tee_.ForgetNth(TeeCall::kSave, nth);
      case Fault::kFailRemove:
        return tee_.Fail(TeeCall::kRemove);
      case Fault::kForgetRemove:
        return tee_.ForgetNth(TeeCall::kRemove, nth);
    }
  }

  void CommitAndCheck(const Step& step) {
    const std::string& id = step.id;
    if (deployment_.naming == Deployment::kEngineNames) host_.Configure();
    Arm(step.fault, step.nth);
    host_.Engine().CommitModel(id);
    std::optional<Reply> reply;
    for (const Reply& r : host_.TakeReplies()) {
      if (r.msgId == IZunEngine::ENGINE_MSG_COMMIT_MODEL_RESULT) reply = r;
    }
    tee_.Heal();
    Ran(Check::kCommitAnswered);
    if (!enrolling_) {
      // A ready engine takes no commit.
      EXPECT_FALSE(reply) << "a ready engine answered a commit: " << reply->firstArg;
      return;
    }
    if (!reply) {
      ADD_FAILURE() << "a commit went unanswered";
      return;
    }
    Note("commit", reply->firstArg);
    const bool faulty = step.fault != Fault::kNone && deployment_.inTa;
    switch (deployment_.naming) {
      case Deployment::kOneSpeaker:
        return CommitOneSpeaker(*reply, faulty);
      case Deployment::kHostNames:
        return CommitHostNamed(*reply, id, faulty);
      case Deployment::kEngineNames:
        return CommitEngineNamed(*reply, faulty);
    }
  }

  void CommitOneSpeaker(const Reply& reply, bool faulty) {
    if (Complete()) return Stored(reply, "", faulty);
    // With no take kept the engine is ready again.
    Refused(reply, ERROR_CODE_NO_ENROLL_MODEL, !UnderWay());
  }

  void CommitHostNamed(const Reply& reply, const std::string& id, bool faulty) {
    if (id.empty()) {
      // The enrolment stays for a commit with a fit id; a complete model of it waits, for the next
      // enrolment request to drop. With no take kept the engine is ready again.
      Refused(reply, ERROR_CODE_FAILED, !Complete() && !UnderWay());
      refusedWaits_ = Complete() || follows_;
      return;
    }
    // Takes that followed a complete enrolment may be someone else's: they are to make one of
    // their own. An enrolment that is not complete otherwise ends.
    if (!Complete())
      return Refused(reply, follows_ ? ERROR_CODE_NO_ENROLL_MODEL : ERROR_CODE_NO_MODELS_MGR,
                     !follows_);
    Stored(reply, id, faulty);
  }

  void CommitEngineNamed(const Reply& reply, bool faulty) {
    // The engine goes on enrolling, also with no take kept.
    if (!Complete()) return Refused(reply, ERROR_CODE_NO_ENROLL_MODEL, false);
    if (reEnrolling_) return Stored(reply, *reEnrolling_, faulty);

    const std::set<int> voices = Voices(CompleteModel());
    const std::set<std::string> owners = Owners(voices);
    bool surelyKnown = false;
    for (const std::string& owner : owners) {
      surelyKnown = surelyKnown || (voices.size() == 1 && Voices(users_[owner].model) == voices &&
                                    !users_[owner].mayBeGone);
    }
    if (reply.firstArg == ERROR_CODE_NOT_ENROLLED) {
      EXPECT_TRUE(owners.contains(reply.text))
          << "a voice is found enrolled as \"" << reply.text << "\", whose model is not of it";
      // The engine goes on enrolling; the next request drops the enrolment.
      refusedWaits_ = true;
      return;
    }
    if (surelyKnown) {
      ADD_FAILURE() << "a voice enrolled already is enrolled again: " << reply.firstArg;
      return;
    }
    if (users_.size() >= kMaxEngineNamedUsers) {
      refusedWaits_ = true;
      return Refused(reply, ERROR_CODE_USER_LIMIT, false);
    }
    Stored(reply, "", faulty);
  }

  // A refusal, and whether it ends the enrolment.
  void Refused(const Reply& reply, int32_t expected, bool ends) {
    EXPECT_EQ(reply.firstArg, expected) << "a commit answered otherwise than the protocol says";
    if (ends) EndEnrolment();
  }

  // A commit that is to store the complete model, for `user` (the engine names a new one).
  void Stored(const Reply& reply, std::string user, bool faulty) {
    if (reply.firstArg != 0) {
      // Only a failure in the trusted application may stop it, and that ends the enrolment,
      // leaving the model before or, where it could not be read back, none.
      EXPECT_TRUE(faulty) << "a complete enrolment was refused: " << reply.firstArg;
      EXPECT_NE(reply.firstArg, ERROR_CODE_USER_LIMIT)
          << "no room with " << users_.size() << " users";
      if (users_.contains(user)) users_[user].mayBeGone = true;
      EndEnrolment();
      CheckStorage();
      CheckVoices();
      return;
    }
    if (deployment_.naming == Deployment::kEngineNames && user.empty()) {
      user = reply.text;
      EXPECT_FALSE(users_.contains(user)) << "a new user has the id of another: " << user;
    } else if (deployment_.naming == Deployment::kEngineNames) {
      EXPECT_EQ(reply.text, user) << "a re-enrolment answered another user's id";
    }
    users_[user] = {CompleteModel(), false};
    EndEnrolment();
    reEnrolling_.reset();
    CheckStorage();
    CheckVoices();
  }

  // --- Deletions ------------------------------------------------------------------------------

  void DeleteAndCheck(const Step& step) {
    std::string id = deployment_.naming == Deployment::kHostNames ? "carl" : "12345";
    if (step.known && !users_.empty()) {
      auto user = users_.begin();
      std::advance(user, step.pick % static_cast<int>(users_.size()));
      if (user->first != reEnrolling_) id = user->first;
    }
    const bool known = users_.contains(id);
    const std::optional<int> index = ListedUsers()[id];
    Arm(step.fault, step.nth);
    Reply reply = host_.Delete({id});
    tee_.Heal();
    Note("delete", reply.firstArg);
    Ran(Check::kDeletionAnswered);
    const bool faulty = step.fault != Fault::kNone && deployment_.inTa;
    // An unknown id: the engine that names users refuses it, the host that does is told it is gone
    // unless the application fails, which may hold a speaker of that id for another data directory.
    const bool refusable = faulty || (deployment_.naming == Deployment::kEngineNames && !known);
    if (reply.firstArg != 0) {
      EXPECT_TRUE(refusable) << "a deletion failed: " << reply.firstArg;
      EXPECT_EQ(reply.firstArg, ERROR_CODE_DELETE_FAILED);
      if (known) {
        // Repeated, it removes what is left, though the engine may no longer know the id.
        reply = host_.Delete({id});
        Note("delete again", reply.firstArg);
        EXPECT_TRUE(reply.firstArg == 0 || (deployment_.naming == Deployment::kEngineNames &&
                                            reply.firstArg == ERROR_CODE_DELETE_FAILED))
            << "a repeated deletion failed: " << reply.firstArg;
      }
    } else if (known) {
      const Json::Value deleted = ParseJson(reply.text)["deleted_succ_user_id"];
      bool listed = false;
      for (const Json::Value& name : deleted) listed = listed || name.asString() == id;
      EXPECT_TRUE(listed) << "a deletion answered 0 does not list " << id << ": " << reply.text;
    } else {
      EXPECT_FALSE(deployment_.naming == Deployment::kEngineNames) << "an unknown id was deleted";
    }
    users_.erase(id);
    if (known) CheckNothingLeft(id, index);
    CheckStorage();
    if (!enrolling_) CheckVoices();
  }

  // The application holds no model of the user, by their id or by the index that they had.
  void CheckNothingLeft(const std::string& id, std::optional<int> index) {
    if (!deployment_.inTa) return;
    Ran(Check::kDeletedLeavesNothing);
    const std::string byId = "speaker:" + id;
    const std::string byIndex = index ? "rvector:" + std::to_string(*index) + ":" : "-";
    for (const std::string& model : tee_.Models()) {
      EXPECT_FALSE(model == byId || model.starts_with(byIndex))
          << "the application holds " << model << " of the deleted user " << id;
    }
  }

  // --- What is stored -------------------------------------------------------------------------

  // The users of the registry, with the index of each where it has one.
  std::map<std::string, std::optional<int>> ListedUsers() const {
    std::map<std::string, std::optional<int>> users;
    const std::string path = host_.Stored("zun_models_info.json");
    if (!fs::exists(path)) return users;
    const Json::Value registry = ParseJson(ReadFile(path));
    if (registry.isMember("ZunModelsInfo")) {
      for (const Json::Value& user : registry["ZunModelsInfo"]) {
        users[user["UserId"].asString()] = user["Id"].asInt();
      }
    } else if (registry.isObject()) {
      for (const std::string& name : registry.getMemberNames()) {
        users[registry[name]["ModelId"].asString()] = std::nullopt;
      }
    }
    return users;
  }

  void CheckStorage() {
    CheckRecordings();
    if (!deployment_.HasUsers()) return;
    Ran(Check::kListed);
    std::set<std::string> listed;
    for (const auto& [id, index] : ListedUsers()) listed.insert(id);
    for (const auto& [id, user] : users_) {
      if (user.mayBeGone) listed.erase(id);
      EXPECT_TRUE(user.mayBeGone || listed.erase(id) == 1) << "the registry lacks " << id;
    }
    EXPECT_TRUE(listed.empty()) << "the registry lists " << *listed.begin() << ", who is no user";
  }

  // Each user's recordings, byte for byte, are the takes of their model; nobody else has any.
  void CheckRecordings() {
    const std::string root = host_.Stored("enroll/pcm");
    std::set<std::string> folders;
    if (deployment_.HasUsers() && fs::is_directory(root)) {
      for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.is_directory()) folders.insert(entry.path().filename().string());
      }
    }
    for (const auto& [id, user] : users_) {
      folders.erase(id);
      Ran(Check::kStoredTakes);
      const Model found =
          Recordings(deployment_.HasUsers() ? (fs::path(root) / id).string() : root);
      if (user.mayBeGone && found == Model{}) continue;
      EXPECT_EQ(found, user.model) << "the recordings of \"" << id << "\" are " << Show(found)
                                   << ", and its model " << Show(user.model);
    }
    if (users_.empty() && !deployment_.HasUsers()) {
      EXPECT_TRUE(ListFiles(root).empty()) << "recordings are kept with nobody enrolled";
    }
    EXPECT_TRUE(folders.empty()) << "enroll/pcm holds recordings of " << *folders.begin()
                                 << ", who is no user";
  }

  Model Recordings(const std::string& dir) {
    Model found;
    for (const std::string& file : ListFiles(dir)) {
      const std::string bytes = ReadFile((fs::path(dir) / file).string());
      std::optional<Piece> match;
      for (size_t take = 0; take < takes_.size(); ++take) {
        for (const auto& [stream, buffer] : takes_[take].said) {
          const std::string_view samples(reinterpret_cast<const char*>(buffer->pcm.get()),
                                         buffer->sampleCount * sizeof(int16_t));
          if (bytes == samples) match = Piece{take, stream};
        }
      }
      if (match) {
        found[match->stream].insert(*match);
      } else {
        ADD_FAILURE() << dir << " holds " << file << ", which is no take of this sequence";
      }
    }
    return found;
  }

  std::string Show(const Model& model) const {
    std::string text;
    for (const Stream stream : Streams()) {
      text += stream == kPhrase ? "{" : " free {";
      for (const Piece& piece : model[stream]) {
        text += (text.back() == '{' ? "" : " ") +
                std::string(takes_[piece.take].voice ? "B" : "A") + "#" +
                std::to_string(piece.take + 1);
      }
      text += "}";
    }
    return text;
  }

  // --- Verification ---------------------------------------------------------------------------

  void CheckVoices() {
    for (const int voice : {0, 1}) {
      const std::optional<std::string> as = host_.Recognize(kVoices[voice]);
      ExpectKnown(voice, as);
      for (const auto& [id, user] : users_) {
        if (user.mayBeGone || Voices(user.model) != std::set{voice}) continue;
        Ran(Check::kEnrolledAccepted);
        // As whom, ExpectKnown has checked.
        EXPECT_TRUE(as.has_value())
            << (voice == 0 ? "A" : "B") << ", whose model \"" << id << "\" holds, is not accepted";
      }
    }
    Ran(Check::kImpostorRejected);
    EXPECT_EQ(host_.Recognize(kImpostor), std::nullopt) << "an impostor is accepted";
    if (enrolment_.pair && users_.contains("")) ExpectPairOf(users_[""]);
  }

  // Each model of the pair on its own accepts only voices of the stored takes, and, where they
  // are one voice's, that voice: the two came of the same takes.
  void ExpectPairOf(const User& user) {
    Ran(Check::kPairAgrees);
    const std::set<int> voices = Voices(user.model);
    for (const int algType : {0, 1}) {
      for (const int voice : {0, 1}) {
        host_.Recognize(kVoices[voice], DeployedHost::kFreshTake + 1);
        const bool accepted = host_.Statistic(algType, "EnrollModelScore") >
                              host_.Statistic(algType, "EnrollModelThreshold");
        const char* model = algType == 0 ? "the first model" : "the second model";
        if (!voices.contains(voice)) {
          EXPECT_FALSE(accepted) << model << " accepts " << (voice == 0 ? "A" : "B")
                                 << ", whose takes were not stored";
        } else if (voices.size() == 1 && !user.mayBeGone) {
          EXPECT_TRUE(accepted) << model << " rejects " << (voice == 0 ? "A" : "B")
                                << ", whose model it holds";
        }
      }
    }
  }

  // A voice may be accepted only as a user whose model holds it.
  void ExpectKnown(int voice, const std::optional<std::string>& as) {
    Ran(Check::kOnlyOwnersAccepted);
    if (!as) return;
    const auto user = users_.find(deployment_.naming == Deployment::kOneSpeaker ? "" : *as);
    EXPECT_TRUE(user != users_.end() && Voices(user->second.model).contains(voice))
        << (voice == 0 ? "A" : "B") << " is accepted as \"" << *as
        << "\", who was enrolled from other takes";
  }

  // An enrolling engine verifies nothing; any other answers.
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
    Ran(Check::kVerificationAnswered);
    EXPECT_EQ(answered, !enrolling_)
        << (enrolling_ ? "an enrolling engine verified" : "a verification went unanswered");
  }

  const Deployment deployment_;
  const Enrolment enrolment_;
  const uint32_t seed_;
  const std::vector<Step> steps_;
  Counts& counts_;
  const TempDir root_;
  Sim::TeeControl tee_{root_ / "secure"};
  Sim::NpuControl npu_;
  DeployedHost host_;
  int nextTake_[2] = {0, 0};
  std::vector<Take> takes_;  // Every take of the sequence.
  std::array<Round, kStreams> rounds_;
  bool enrolling_ = false;  // Whether the engine is enrolling.
  bool beginning_ = true;   // The next take begins an enrolment.
  // A complete enrolment, or one that takes followed, that a commit refused waits to be dropped.
  bool refusedWaits_ = false;
  bool follows_ = false;  // The takes under way followed a complete enrolment, which they replace.
  std::optional<std::string> reEnrolling_;  // The user whom the enrolment renews.
  std::string answers_;
  std::map<std::string, User> users_;  // "" for the one speaker.
};

std::optional<uint32_t> FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
}

void PrintCounts(const Swept& swept, const Counts& counts) {
  std::cout << swept.deployment.name << " checks:";
  for (const auto& [check, name] : kCheckNames) {
    if (!Concerns(swept, check)) continue;
    const auto count = counts.find(check);
    std::cout << " " << name << " " << (count == counts.end() ? 0 : count->second) << ",";
  }
  std::cout << std::endl;
}

class EnrolmentSweepTest : public testing::TestWithParam<Swept> {};

TEST_P(EnrolmentSweepTest, OnlyStoredTakesAreAccepted) {
  const std::optional<uint32_t> seed = FromEnvironment("ZUN_ENROLMENT_SEED");
  const uint32_t count =
      FromEnvironment("ZUN_ENROLMENT_SEQUENCES").value_or(seed ? 1 : ZUN_ENROLMENT_SWEEP_SEQUENCES);
  std::vector<uint32_t> failed;
  Counts counts;
  for (uint32_t n = seed.value_or(1); n < seed.value_or(1) + count; ++n) {
    if (!Sequence(GetParam(), n, counts).Run()) failed.push_back(n);
  }
  PrintCounts(GetParam(), counts);
  if (!failed.empty()) {
    std::cout << GetParam().deployment.name << " failed with the seeds";
    for (const uint32_t n : failed) std::cout << " " << n;
    std::cout << std::endl;
  }
}

std::string Name(const testing::TestParamInfo<Swept>& info) { return info.param.deployment.name; }

INSTANTIATE_TEST_SUITE_P(, EnrolmentSweepTest, testing::ValuesIn(kSwept), Name);

}  // namespace
}  // namespace Tonmerk::Testing
