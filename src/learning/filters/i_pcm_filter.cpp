#include "learning/filters/i_pcm_filter.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "config/constants.h"
#include "learning/filters/redundancy.h"
#include "platform/log.h"
#include "utils/meta_keys.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;

constexpr char kLogTag[] = "ZUN IPcmFilter";

int DaysToSeconds(uint32_t days) {
  constexpr int64_t kSecondsPerDay = 86400;
  return static_cast<int>(
      std::min<int64_t>(days * kSecondsPerDay, std::numeric_limits<int>::max()));
}

}  // namespace

void IPcmFilter::Init(const AutoLearnerConfig& config, const TrainPcmPathInfo& paths,
                      const std::string& dataDir, const std::string& /*learnerDir*/) {
  Configure(config, dataDir);
  InitPcmQueue(paths);
}

void IPcmFilter::Configure(const AutoLearnerConfig& config, const std::string& dataDir) {
  autoLearnerConfig_ = config;
  zunId_ = ZunId(dataDir);
  historyInfo_ = HistoryInfoMgr::GetInst(dataDir);
}

void IPcmFilter::InitPcmQueue(const TrainPcmPathInfo& paths) {
  const AutoLearnerConfig& config = autoLearnerConfig_;
  // Recordings of high confidence may take the places of the others, but not the other way round.
  trainHighQueue_.InitQueue(paths.trainHighDir,
                            config.highPcmConfigNumForTrain + config.lowPcmConfigNumForTrain);
  trainLowQueue_.InitQueue(paths.trainLowDir, config.lowPcmConfigNumForTrain);
  testQueue_.InitQueue(paths.testDir, config.pcmConfigNumForVerify);
}

void IPcmFilter::SetParameter(const MediaMeta& meta) {
  autoLearnerConfig_.sensibility =
      meta.GetInt32WithDefault(MetaKey::kSensibility, autoLearnerConfig_.sensibility);
}

ErrorCode IPcmFilter::UpdatePcm(const PcmBufferInfo& info, const VerificationList& infos,
                                LearnModelType& /*learnType*/, ExtraInfo& /*extraInfo*/) {
  RefreshPcmQueue();
  if (!CheckSnr(info, kLogTag) || !CheckScore(infos, kLogTag)) return ERROR_CODE_PCM_REJECTED;
  return StorePcm(info, kLogTag);
}

bool IPcmFilter::IsPcmsFull(LearnModelType /*learnType*/) const {
  return IsTestQueueFull() && trainHighQueue_.Count() + trainLowQueue_.Count() >=
                                  autoLearnerConfig_.highPcmConfigNumForTrain +
                                      autoLearnerConfig_.lowPcmConfigNumForTrain;
}

void IPcmFilter::ClearTrainDir(LearnModelType /*learnType*/) {
  trainHighQueue_.DeleteAll();
  trainLowQueue_.DeleteAll();
}

void IPcmFilter::RefreshPcmQueue() {
  trainHighQueue_.RefreshQueue();
  trainLowQueue_.RefreshQueue();
  testQueue_.RefreshQueue();
}

// ---- The gates ----

bool IPcmFilter::CheckSnr(const PcmBufferInfo& info, const char* logTag) const {
  if (info.snr > autoLearnerConfig_.snrThresholdForPcmFilter) return true;
  ZUN_LOG(kInfo, logTag, "check snr not pass");
  return false;
}

bool IPcmFilter::CheckScore(const VerificationList& infos, const char* logTag) const {
  if (IsScoreExceedThreshold(infos)) return true;
  ZUN_LOG(kInfo, logTag, "check verification score not pass");
  return false;
}

bool IPcmFilter::IsScoreExceedThreshold(const VerificationList& infos) const {
  // An utterance that no model could score may be anybody's, even where no window applies.
  if (std::ranges::none_of(infos, IsScore, &VerificationInfo::score)) return false;

  const AutoLearnerConfig& config = autoLearnerConfig_;
  const auto inWindow = [&config](float score, float lowerLimit) {
    return Exceeds(score, lowerLimit) && score < config.testPcmOnCurModelUpperLimit;
  };
  bool fitsEnrolled = false;
  std::optional<bool> fitsLearned;
  bool redundant = false;
  for (const VerificationInfo& result : infos) {
    if (result.IsOf(ENROLL_MODEL_NAME)) {
      fitsEnrolled = inWindow(result.score, config.testPcmOnOriModelThreshold);
    } else if (result.IsOf(LEARN_MODEL_NAME)) {
      redundant = IsModelNumExceedThreshold(result.templateScores, config.modelRedundanceRatio,
                                            config.modelRedundanceRatioThreshold);
      fitsLearned = inWindow(result.score, config.testPcmOnCurModelThreshold) && !redundant;
    } else {
      ZUN_LOGE("unknown model name %{public}s", result.modelName);
      return false;
    }
  }

  ZUN_LOGI("Pcm filter strategy %{public}d", config.pcmFilterStrategy);
  switch (config.pcmFilterStrategy) {
    case PCM_FILTER_STRATEGY_ENROLL_AND_LEARN:
      return fitsEnrolled && fitsLearned.value_or(true);
    case PCM_FILTER_STRATEGY_ENROLL_OR_LEARN:
      return fitsEnrolled || fitsLearned.value_or(false);
    case PCM_FILTER_STRATEGY_XVECTOR:
      return !redundant;
    default:
      return false;
  }
}

// ---- Storing ----

ErrorCode IPcmFilter::StorePcm(const PcmBufferInfo& info, const char* logTag) {
  if (UpdateTestPcm(info)) {
    ZUN_LOG(kInfo, logTag, "save test pcm success");
  } else if (UpdateTrainPcm(info)) {
    ZUN_LOG(kInfo, logTag, "save train pcm success");
  } else {
    return ERROR_CODE_PCM_REJECTED;
  }
  return ERROR_CODE_SUCCESS;
}

bool IPcmFilter::UpdateTestPcm(const PcmBufferInfo& info) {
  if (!info.highConfidence) return false;
  testQueue_.DeleteExpiredFiles(DaysToSeconds(autoLearnerConfig_.testPcmUpdateDuration));
  if (testQueue_.IsFull()) return false;

  const auto stamp = testQueue_.Keep(info, autoLearnerConfig_.enablePcmEncrypt);
  if (!stamp) {
    ZUN_LOGE("update test pcm failed");
    return false;
  }
  WritePcmInfo(
      {{TEST_PCM_NUM, std::to_string(testQueue_.Count())}, {TEST_PCM_UPDATE_TIME, *stamp}});
  return true;
}

bool IPcmFilter::UpdateTrainPcm(const PcmBufferInfo& info) {
  RecordingQueue& queue = info.highConfidence ? trainHighQueue_ : trainLowQueue_;
  const auto stamp = queue.Keep(info, autoLearnerConfig_.enablePcmEncrypt);
  if (!stamp) {
    ZUN_LOGE("update train pcm failed");
    return false;
  }
  if (queue.Count() == 0) return true;

  SavePcmEnergy(queue.Names().back(), info.energy);
  WritePcmInfo({{TRAIN_HIGH_PCM_NUM, std::to_string(trainHighQueue_.Count())},
                {TRAIN_LOW_PCM_NUM, std::to_string(trainLowQueue_.Count())},
                {TRAIN_PCM_UPDATE_TIME, *stamp}});
  return true;
}

// Flushed with the counters.
void IPcmFilter::SavePcmEnergy(const std::string& fileName, float energy) const {
  if (algType_ != ALG_TYPE_GMM || !historyInfo_) return;

  // Only the recordings at hand keep their records, or the history would grow for as long as no
  // training succeeds.
  const auto isAtHand = [this](const std::string& name) {
    return std::ranges::count(trainHighQueue_.Names(), name) != 0 ||
           std::ranges::count(trainLowQueue_.Names(), name) != 0;
  };
  historyInfo_->EditNode(ENERGY, [&](Json::Value& energies) {
    const std::string prefix = ENERGY_PREFIX;
    for (const std::string& key : energies.getMemberNames()) {
      if (key.starts_with(prefix) && !isAtHand(key.substr(prefix.size()))) {
        energies.removeMember(key);
      }
    }
  });
  historyInfo_->WriteEnergy(ENERGY_PREFIX + fileName, energy);
}

void IPcmFilter::WritePcmInfo(HistoryInfoMgr::Fields fields) const {
  if (!historyInfo_) {
    ZUN_LOGE("history info is not initialized");
    return;
  }
  historyInfo_->UpdateAlgNode(PELMOR_LEARN_INFO, algType_, fields);
  historyInfo_->Flush();
}

}  // namespace Tonmerk::Zun
