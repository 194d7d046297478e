#include "support/rvector_host.h"

namespace Tonmerk::Testing {
namespace {

constexpr int kFreeSpeechPhrase = 1;
constexpr int kFreshTake = 9;

}  // namespace

Buffer FreeSpeech(int speaker, int take) {
  Buffer utterance = Utterance(speaker, take, kFreeSpeechPhrase);
  utterance->text = "what time is it";
  utterance->textType = Zun::TEXT_TYPE_TI;
  return utterance;
}

RvectorHost::RvectorHost(Scorer scorer, const ConfigOverrides& config) : Host(scorer, config) {
  Info().textDirMap = R"({"WakeupPhraseDirMap": [{"Text": "TuvoTuvo", "Directory": "td1"}]})";
}

int32_t RvectorHost::Start() {
  const int32_t result = Restart();
  if (result == 0) Configure();
  return result;
}

void RvectorHost::Configure(const std::string& phrase) {
  Json::Value request;
  request["EnrollNum"] = Info().enrollNum;
  request["WakeupPhrase"] = phrase;
  request["ZunTextPhrase"] = "anything";
  // It may time out on a slow machine, and is then still handled before the next request.
  Engine().UpdateConfig(request.toStyledString());
}

void RvectorHost::BeginEnrollment(const std::string& reEnrollId) {
  Json::Value start;
  start["set_reenroll"] = !reEnrollId.empty();
  start["set_reenroll_new_user_flag"] = true;
  Engine().SetParameter(start.toStyledString());

  // A request of its own, since the flag would undo it.
  Json::Value user;
  user["set_reenroll_user_id"] = reEnrollId;
  SetParameter(user.toStyledString());
}

int32_t RvectorHost::EnrollTakes(int speaker) {
  for (int take = 0; take < static_cast<int>(Info().enrollNum); ++take) {
    Engine().Enroll({Utterance(speaker, take), FreeSpeech(speaker, take)});
    const int32_t result = Await(Zun::IZunEngine::ENGINE_MSG_ENROLL_RESULT).firstArg;
    if (result != 0) return result;
  }
  // Only now: an engine that has verified takes no UpdateConfig until it is enrolling.
  Configure();
  return 0;
}

Reply RvectorHost::EnrollUser(int speaker, const std::string& reEnrollId) {
  BeginEnrollment(reEnrollId);
  EnrollTakes(speaker);
  return Commit();
}

std::string RvectorHost::Identify(int speaker) {
  const Verdict verdict =
      VerifyPair(Utterance(speaker, kFreshTake), FreeSpeech(speaker, kFreshTake));
  return verdict.accepted ? verdict.details["UserIdStr"].asString() : "";
}

}  // namespace Tonmerk::Testing
