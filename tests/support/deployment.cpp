/*
 * Takes a host through enrolment, verification and learning in the way its scorer needs. The
 * differences hang on `naming`: it decides whether free speech goes with the phrase, how a verdict
 * is turned into an id and what has to happen before a commit. The three enrolment methods differ
 * in how they begin and share EnrollAndCommit for the rest.
 */
#include "support/deployment.h"

#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace Tonmerk::Testing {
namespace {

using Zun::IZunEngine;

// The host's own for the multi-speaker scorer, between what the test models give owners and others.
constexpr double kSpeakerThreshold = 20;

// The phrase and free speech. Making them takes longer than verifying them, so they are kept.
const std::pair<Buffer, Buffer>& Takes(int voice, int take) {
  // The lock ends with the call, but the reference returned stays valid: a std::map does not move
  // its entries, and an entry is filled just once.
  static std::mutex mutex;
  static std::map<std::pair<int, int>, std::pair<Buffer, Buffer>> spoken;
  const std::scoped_lock lock(mutex);
  auto& takes = spoken[{voice, take}];
  if (!takes.first) takes = {Utterance(voice, take), FreeSpeech(voice, take)};
  return takes;
}

}  // namespace

std::vector<Buffer> Say(const Deployment& deployment, int voice, int take) {
  const auto& [phrase, freeSpeech] = Takes(voice, take);
  if (deployment.naming == Deployment::kEngineNames) return {phrase, freeSpeech};
  return {phrase};
}

std::optional<std::string> Recognized(const Deployment& deployment, const Host::Verdict& verdict) {
  if (!verdict.accepted) return std::nullopt;
  // With one speaker the details hold no such id, and the result is an empty string, which still
  // differs from nullopt.
  if (deployment.naming != Deployment::kHostNames) return verdict.details["UserIdStr"].asString();

  std::optional<std::string> best;
  // Starting from the threshold makes it a strict lower limit: of scores 25 and 31 the 31 wins,
  // while a lone 20 leaves nobody recognised.
  double bestScore = kSpeakerThreshold;
  for (const std::string& id : verdict.details.getMemberNames()) {
    const double score = verdict.details[id]["Score"].asDouble();
    if (score > bestScore) std::tie(best, bestScore) = std::pair(id, score);
  }
  return best;
}

DeployedHost::DeployedHost(const Deployment& deployment, const ConfigOverrides& config)
    : RvectorHost(deployment.scorer,
                  {{"EngineConfig.AlgModelInSafeZone", deployment.inTa ? "true" : "false"},
                   {"EngineConfig.EnableAutoLearn", deployment.Learns() ? "true" : "false"},
                   // Otherwise the fused scorer's GMM is not asked whenever the x-vector accepts.
                   {"EngineConfig.EnableGmmVerifyResult", "false"}}),
      deployment_(deployment) {
  if (deployment.naming == Deployment::kEngineNames) Models().Override(kFusedScores);
  // The caller's settings are applied last, after the defaults of this class.
  Models().Override(config);
}

int32_t DeployedHost::Start() {
  return deployment_.naming == Deployment::kEngineNames ? RvectorHost::Start() : Restart();
}

Reply DeployedHost::EnrollVoice(int voice, const std::string& id, int firstTake) {
  BeginEnrollment();
  return EnrollAndCommit(voice, id, firstTake);
}

Reply DeployedHost::EnrollVoiceCommittingEarly(int voice, const std::string& id) {
  BeginEnrollment();
  return EnrollAndCommit(voice, id, 0, true);
}

Reply DeployedHost::ReEnrollVoice(int voice, const std::string& id, int firstTake) {
  BeginEnrollment(id);
  SetParameter(R"({"set_reenroll": true})");
  return EnrollAndCommit(voice, id, firstTake);
}

Reply DeployedHost::EnrollAndCommit(int voice, const std::string& id, int firstTake, bool early) {
  const auto commit = [&] {
    if (deployment_.naming == Deployment::kEngineNames) Configure();
    return Commit(id);
  };
  const int end = firstTake + static_cast<int>(Info().enrollNum);
  for (int take = firstTake; take < end; ++take) {
    Engine().Enroll(Say(deployment_, voice, take));
    // Waits for the result of this take before the next one is handed over or a commit is tried.
    Await(IZunEngine::ENGINE_MSG_ENROLL_RESULT);
    // With three takes from 0, `end` is 3 and this commit comes after take 1, one take short. The
    // expected refusal lets the enrolment go on to the last take and the commit below; any other
    // answer is returned at once for the test to see.
    if (early && take == end - 2) {
      const Reply refused = commit();
      if (refused.firstArg != ERROR_CODE_NO_ENROLL_MODEL) return refused;
    }
  }
  Reply reply = commit();
  // This host chose the id itself, so it is filled in here to let callers read it from the reply
  // in either case.
  if (deployment_.naming == Deployment::kHostNames) reply.text = id;
  return reply;
}

std::optional<std::string> DeployedHost::Recognize(int voice, int take) {
  const std::vector<Buffer> said = Say(deployment_, voice, take);
  // Without free speech there is one recording, and front() and back() would be the same one.
  return Recognized(deployment_, VerifyPair(said.front(), said.size() > 1 ? said.back() : nullptr));
}

int32_t DeployedHost::ReLearn(bool plainBackups) {
  // Only a host that is re-enrolling is told the outcome.
  SetParameter(R"({"set_reenroll": true})");
  const int32_t result = Learn(
      plainBackups
          ? R"({"set_relearn": 1, "set_encrypt": 1, "set_reenroll_wakeup_phrase": ["TuvoTuvo"]})"
          : R"({"set_relearn": 1, "set_reenroll_wakeup_phrase": ["TuvoTuvo"]})");
  // Taken back whether or not learning succeeded, so that the host does not go on as one that is
  // re-enrolling.
  SetParameter(R"({"set_reenroll": false})");
  return result;
}

bool DeployedHost::Verifies() {
  Engine().StartVerification();
  // An empty buffer is enough, since what counts is that an answer comes, not what it says.
  Engine().WritePcm({std::make_shared<Zun::ZunPcmBuffer>()});
  Engine().StopVerification();
  return !TakeReplies().empty();
}

}  // namespace Tonmerk::Testing
