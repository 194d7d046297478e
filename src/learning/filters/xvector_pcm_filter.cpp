#include "learning/filters/xvector_pcm_filter.h"

#include <cstdint>

#include "config/constants.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN XvectorPcmFilter";

// A cache model is made of one utterance.
constexpr uint32_t kCacheCapacity = 1;

}  // namespace

void XvectorPcmFilter::Init(const AutoLearnerConfig& config, const TrainPcmPathInfo& paths,
                            const std::string& dataDir, const std::string& learnerDir) {
  IPcmFilter::Init(config, paths, dataDir, learnerDir);
  cacheTrainHighQueue_.InitQueue(paths.cacheTrainHighDir, kCacheCapacity);
  cacheTrainLowQueue_.InitQueue(paths.cacheTrainLowDir, kCacheCapacity);
}

ErrorCode XvectorPcmFilter::UpdatePcm(const PcmBufferInfo& info, const VerificationList& infos,
                                      LearnModelType& learnType, ExtraInfo& extraInfo) {
  learnType = LEARN_MODEL_TYPE_TEMPLATE;
  RefreshPcmQueue();
  if (!CheckSnr(info, kLogTag) || !CheckScore(infos, kLogTag)) return ERROR_CODE_PCM_REJECTED;
  if (IsScoreExceedMax(infos)) {
    ZUN_LOGI("socre is too high");
    return ERROR_CODE_PCM_REJECTED;
  }

  const bool farField = info.energy < autoLearnerConfig_.farFieldEnergyThreshold;
  const PcmAttributeType attribute = extraInfo.pcmAttributeType;
  if (!farField && attribute == PCM_ATTRIBUTE_NORMAL) return StorePcm(info, kLogTag);

  // The cache bears one doubt, about the distance or about the speaker, but not both.
  const bool forCache = attribute == (farField ? PCM_ATTRIBUTE_NORMAL : PCM_ATTRIBUTE_CACHE);
  const bool cacheIsOpen = CurrentState().IsLongTerm(L2_STATE_CHANGING) &&
                           autoLearnerConfig_.sensibility != kLowestSensibility;
  if (!forCache || !cacheIsOpen || !UpdateTrainCachePcm(info)) return ERROR_CODE_PCM_REJECTED;
  ZUN_LOGI("save train cache pcm success");
  learnType = LEARN_MODEL_TYPE_CACHE;
  return ERROR_CODE_SUCCESS;
}

bool XvectorPcmFilter::IsPcmsFull(LearnModelType learnType) const {
  if (learnType == LEARN_MODEL_TYPE_TEMPLATE) return IPcmFilter::IsPcmsFull(learnType);
  return IsTestQueueFull() && (cacheTrainHighQueue_.IsFull() || cacheTrainLowQueue_.IsFull());
}

void XvectorPcmFilter::ClearTrainDir(LearnModelType learnType) {
  if (learnType == LEARN_MODEL_TYPE_TEMPLATE) {
    IPcmFilter::ClearTrainDir(learnType);
  } else {
    cacheTrainHighQueue_.DeleteAll();
    cacheTrainLowQueue_.DeleteAll();
  }
}

void XvectorPcmFilter::RefreshPcmQueue() {
  cacheTrainHighQueue_.RefreshQueue();
  cacheTrainLowQueue_.RefreshQueue();
  IPcmFilter::RefreshPcmQueue();
}

bool XvectorPcmFilter::IsScoreExceedMax(const VerificationList& infos) const {
  uint32_t count = 0;
  for (const VerificationInfo& result : infos) {
    for (const float score : result.templateScores) {
      if (Exceeds(score, autoLearnerConfig_.specialHighScoreThreshold)) ++count;
    }
  }
  return count >= autoLearnerConfig_.specialHighScoreNum;
}

bool XvectorPcmFilter::UpdateTrainCachePcm(const PcmBufferInfo& info) {
  RecordingQueue& queue = info.highConfidence ? cacheTrainHighQueue_ : cacheTrainLowQueue_;
  const auto stamp = queue.Keep(info, autoLearnerConfig_.enablePcmEncrypt);
  if (!stamp) {
    ZUN_LOGE("update train pcm cache failed");
    return false;
  }
  WritePcmInfo({{Constants::TRAIN_HIGH_CACHE_PCM_NUM, std::to_string(cacheTrainHighQueue_.Count())},
                {Constants::TRAIN_LOW_CACHE_PCM_NUM, std::to_string(cacheTrainLowQueue_.Count())},
                {Constants::TRAIN_CACHE_PCM_UPDATE_TIME, *stamp}});
  return true;
}

}  // namespace Tonmerk::Zun
