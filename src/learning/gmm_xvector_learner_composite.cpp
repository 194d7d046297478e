#include "learning/gmm_xvector_learner_composite.h"

#include <algorithm>
#include <vector>

#include "config/constants.h"
#include "learning/gmm_learner.h"
#include "learning/xvector_learner.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN GmmIvectorLearnerComposite";

float GetEnrollModelScore(const VerificationList& infos) {
  const auto found = std::ranges::find_if(
      infos, [](const auto& info) { return info.IsOf(Constants::ENROLL_MODEL_NAME); });
  return found == infos.end() ? kNoAverage : found->score;
}

float GetTemplateModelAvgScore(const VerificationList& infos) {
  std::vector<float> scores;
  for (const VerificationInfo& info : infos) {
    if (info.IsOf(Constants::LEARN_MODEL_NAME)) scores.push_back(info.score);
  }
  return MeanScore(scores).value_or(kNoAverage);
}

bool IsMostLikelySpeaker(float score, const AutoLearnerConfig& config) {
  return Exceeds(score, config.mostLikelySpeakerLowerLimit) &&
         score < config.mostLikelySpeakerUpperLimit;
}

PcmAttributeType GetXvectorPcmAttributeType(const VerificationList& infos,
                                            const AutoLearnerConfig& config) {
  for (const float score : {GetEnrollModelScore(infos), GetTemplateModelAvgScore(infos)}) {
    if (IsMostLikelySpeaker(score, config)) return PCM_ATTRIBUTE_NORMAL;
    // What matches this well has nothing to teach.
    if (Exceeds(score, config.mostLikelySpeakerUpperLimit)) return PCM_ATTRIBUTE_REJECT;
  }
  return PCM_ATTRIBUTE_UNDECIDED;
}

}  // namespace

ErrorCode GmmXvectorLearnerComposite::Init(const std::string& configDir, const std::string& dataDir,
                                           const std::string& text, bool nnetModelEncrypted) {
  text_ = text;
  const auto gmm = std::make_shared<GmmLearner>();
  ErrorCode result = gmm->Init(configDir, dataDir, text, nnetModelEncrypted);
  if (result != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("init gmmLearner failed");
    return result;
  }
  const auto xvector = std::make_shared<XvectorLearner>(stateManager_);
  result = xvector->Init(configDir, dataDir, text, nnetModelEncrypted);
  if (result != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("init xvectorLearner failed");
    return result;
  }
  gmmConfig_ = gmm->Config();
  xvectorConfig_ = xvector->Config();
  learners_ = {gmm, xvector};
  return ERROR_CODE_SUCCESS;
}

ErrorCode GmmXvectorLearnerComposite::AutoLearn(const PcmBufferList& buffers,
                                                const VerificationMap& infosByKey,
                                                ExtraInfo& extraInfo) {
  extraInfo.pcmAttributeType = JudgePcmAttributeType(infosByKey);
  ZUN_LOGI("pcm attribute type: %{public}d", extraInfo.pcmAttributeType);
  return ILearnerComposite::AutoLearn(buffers, infosByKey, extraInfo);
}

PcmAttributeType GmmXvectorLearnerComposite::JudgePcmAttributeType(
    const VerificationMap& infosByKey) const {
  const auto xvector = infosByKey.find({ALG_TYPE_XVECTOR, text_});
  if (xvector != infosByKey.end()) {
    const PcmAttributeType attribute = GetXvectorPcmAttributeType(xvector->second, xvectorConfig_);
    if (attribute != PCM_ATTRIBUTE_UNDECIDED) return attribute;
  }

  // Only long after the enrolment may the GMM vouch for a voice that the x-vector doubts.
  const auto gmm = infosByKey.find({ALG_TYPE_GMM, text_});
  if (CurrentState().l1State != L1_STATE_LONG_TERM || gmm == infosByKey.end()) {
    return PCM_ATTRIBUTE_REJECT;
  }
  const float gmmScore = GetEnrollModelScore(gmm->second);
  if (Exceeds(gmmScore, gmmConfig_.mostLikelySpeakerUpperLimit)) return PCM_ATTRIBUTE_NORMAL;

  if (xvector == infosByKey.end()) {
    ZUN_LOGW("No xvector verify info");
    return PCM_ATTRIBUTE_REJECT;
  }
  const float suspicious = xvectorConfig_.suspiciousSpeakerThreshold;
  const bool mayBeOwner = Exceeds(GetEnrollModelScore(xvector->second), suspicious) ||
                          Exceeds(GetTemplateModelAvgScore(xvector->second), suspicious);
  return mayBeOwner && IsMostLikelySpeaker(gmmScore, gmmConfig_) ? PCM_ATTRIBUTE_CACHE
                                                                 : PCM_ATTRIBUTE_REJECT;
}

}  // namespace Tonmerk::Zun
