// Verification. A reply starts out as a rejection, and only the scorer's verdict or the bypass
// changes that.
#include <cmath>
#include <ctime>
#include <utility>

#include <json/value.h>

#include "algorithm/gmm/gender_recognition.h"
#include "config/constants.h"
#include "config/threshold_manager.h"
#include "embedding/pipeline/recording_recognition.h"
#include "engine/engine_log.h"
#include "engine/session.h"
#include "learning/alg_group_learner.h"
#include "state/zun_state_manager.h"
#include "utils/exception_barrier.h"
#include "utils/meta_keys.h"
#include "utils/sched_utils.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::Message;
using Speech::Utils::SchedUtils;

// What the host is shown for a verification without a confidence score.
constexpr float kNoConfidence = -10.0F;
constexpr float kConfidenceTolerance = 1e-6F;

Message Rejection() { return Message(IZunEngine::ENGINE_MSG_VERIFICATION_RESULT); }

std::string MakeZunVerifyInfo(std::optional<float> confidence, const std::string& userId) {
  const float score = confidence && std::isfinite(*confidence) ? *confidence : kNoConfidence;
  ZUN_LOGI("confidence score:%{public}f", score);
  Json::Value info;
  info["IsConfidenceScoreValid"] = std::abs(score - kNoConfidence) >= kConfidenceTolerance;
  info["ConfidenceScore"] = score;
  info["UserIdStr"] = userId;
  return info.toStyledString();
}

// Echo cancellation distorts a voice, for which the threshold makes allowance.
void HandleUserEvent(ThresholdManager& thresholds, const ZunPcmBuffer& buffer) {
  if (buffer.aecFlag) {
    thresholds.SetSnrValue(buffer.snr);
    thresholds.DecreaseDelta(ThresholdManager::DELTA_TYPE_USER_EVENT, 0.0F, 0);
  } else {
    thresholds.ResumeDelta(ThresholdManager::DELTA_TYPE_USER_EVENT);
  }
  thresholds.SetLowVolume(buffer.lowVolume);
}

}  // namespace

Message Session::HandleOneShotMsg(const Buffers& buffers) {
  history_->ReLoad();
  history_->WriteStr(Constants::PELMOR_ZUN_INFO, Constants::VERSION, config_.version);

  // An attempt that never reaches the scorer has no results, least of all the previous one's.
  Message reply = Rejection();
  if (status_.bypass) {
    ZUN_LOGI("Engine bypass");
    SetLastResults({});
    reply.firstArg = 1;
    return reply;
  }

  // Answered at once: while another engine writes in the directory nobody is accepted this time,
  // rather than wait for it or go by models that it may be replacing. The look keeps the writers
  // off until the verdict. A verification never takes a turn that waits, so that two engines that
  // verify and then write cannot wait for each other.
  const Speech::Utils::FileLock::Look look = Speech::Utils::FileLock::TryLook(hold_, this);
  const bool current = look && FollowModels(/*wait=*/false);
  if (!current) ZUN_LOGW("Another engine is changing the models, nobody is accepted this time");
  component_->ClearVerificationInfo();
  const bool onFastCpus = !buffers.empty() && buffers.front()->bindFastCpus;
  if (onFastCpus) SchedUtils::BindFastCpus();
  Speech::Utils::RunGuarded("Verify", [&] { reply = Judge(buffers, current); });
  if (onFastCpus) SchedUtils::UnbindCpus();
  SetLastResults(component_->GetVerificationInfo());
  return reply;
}

Message Session::Judge(const Buffers& buffers, bool current) {
  if (buffers.empty()) {
    ZUN_LOGE("Invalid pcm buffer");
    return Rejection();
  }
  PcmBufferList utterances;
  for (const auto& buffer : buffers) {
    std::optional<PcmBufferInfo> utterance = PrepareUtterance(*buffer);
    if (!utterance) return Rejection();
    utterances.push_back(std::move(*utterance));
  }

  // Where the models may be nobody's, an attempt is answered as where nobody is enrolled.
  const Verdict verdict = acceptsNobody_ || !current ? Verdict{} : component_->Verify(utterances);
  const VerificationMap results = component_->GetVerificationInfo();
  HandleSecondChance(results, verdict.accepted);
  std::string description = DescribeVerdict(verdict);
  if (learner_) learner_->SetVerificationInfo(utterances, results);

  ZUN_LOGI("One shot result %{public}d", verdict.accepted);
  return {IZunEngine::ENGINE_MSG_VERIFICATION_RESULT, verdict.accepted ? 1 : 0, 0,
          std::move(description)};
}

// Nothing for a buffer that is not valid, or that is a recording played back to the device.
std::optional<PcmBufferInfo> Session::PrepareUtterance(const ZunPcmBuffer& buffer) {
  if (!IsValid(buffer)) {
    ZUN_LOGE("one shot pre process failed, invalid buffer, %{public}u", buffer.sampleCount);
    return std::nullopt;
  }
  if (stateManager_) stateManager_->SetEvent({ZunId(info_.dataDir), ZUN_EVENT_VERIFY_REQUEST});
  for (const auto& [key, manager] : thresholdManagers_) HandleUserEvent(*manager, buffer);

  const std::span<const int16_t> samples(buffer.pcm.get(), buffer.sampleCount);
  if (recordingRecognition_ && !recordingRecognition_->RecognizeRecording(samples)) {
    return std::nullopt;
  }
  return PcmBufferInfo{.pcm = buffer.pcm,
                       .sampleCount = buffer.sampleCount,
                       .snr = buffer.snr,
                       .energy = buffer.energy,
                       .aecFlag = buffer.aecFlag,
                       .gender = genderRecognition_ ? genderRecognition_->RecognizeGender(samples)
                                                    : GENDER_TYPE_MALE,
                       .text = buffer.text,
                       .textType = buffer.textType,
                       .filterCfg = {}};
}

void Session::HandleSecondChance(const VerificationMap& results, bool accepted) {
  if (!secondChanceDetector_ || results.empty()) return;
  const SecondChanceResult result =
      secondChanceDetector_->Detect(results.begin()->second, accepted, std::time(nullptr));
  if (result != SECOND_CHANCE_TRIGGERED || thresholdManagers_.empty()) return;
  thresholdManagers_.begin()->second->DecreaseDelta(ThresholdManager::DELTA_TYPE_SECOND_CHANCE,
                                                    secondChanceDetector_->GetDelta(),
                                                    secondChanceDetector_->GetTimeDuration());
}

std::string Session::DescribeVerdict(const Verdict& verdict) {
  const ZunUserInfo user = component_->GetCurUserInfo().value_or(ZunUserInfo{});
  std::string description = MakeZunVerifyInfo(verdict.confidence, user.userId);
  // The multi-speaker scorer hands over every speaker's score, and the host decides.
  if (config_.algType == ALG_TYPE_RVECTOR_MS && verdict.accepted) {
    MediaMeta request;
    MediaMeta answer;
    request.SetString(MetaKey::kGetVerificationInfo, "true");
    component_->GetParameter(request, answer);
    description = answer.GetStringWithDefault(MetaKey::kVerificationInfo, "");
  }
  return description;
}

void Session::SetLastResults(VerificationMap results) {
  const std::scoped_lock lock(lastResultsMutex_);
  lastResults_ = std::move(results);
}

void Session::HandleWakeupResult() {
  if (!stateManager_) return;
  ZunStateEvent event{ZunId(info_.dataDir), ZUN_EVENT_VERIFY_COMPLETE};
  {
    const std::scoped_lock lock(lastResultsMutex_);
    event.verificationInfos = lastResults_;
  }
  const HistoryInfoMgr::WriteBatch batch(history_);
  stateManager_->SetEvent(event);
}

}  // namespace Tonmerk::Zun
