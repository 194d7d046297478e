#include "learning/filters/pcm_filter_handlers.h"

#include <algorithm>
#include <utility>

#include "algorithm/score.h"
#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "learning/filters/redundancy.h"
#include "platform/log.h"
#include "state/zun_state_manager.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;

constexpr char kLogTag[] = "ZUN IPcmFilterHandler";
constexpr char kHighAlgLogTag[] = "ZUN HighAlgPcmFilterHandler";
constexpr char kHighAsrLogTag[] = "ZUN HighAsrPcmFilterHandler";
constexpr char kLowLogTag[] = "ZUN LowPcmFilterHandler";

// The models that may vouch for an utterance. Those of high-confidence material never vouch for
// high-score material, and cache models vouch for nothing.
constexpr LearnModelType kStrictKinds[] = {LEARN_MODEL_TYPE_ENROLL, LEARN_MODEL_TYPE_HIGH_ALG};
constexpr LearnModelType kTrustedKinds[] = {LEARN_MODEL_TYPE_ENROLL, LEARN_MODEL_TYPE_HIGH_ALG,
                                            LEARN_MODEL_TYPE_HIGH_ASR};

// A kind that was not scored must not read as 0, which a negative threshold would let pass.
float AverageOf(const ExtraInfo& scores, LearnModelType kind) {
  const auto found = scores.avgScores.find(kind);
  return found != scores.avgScores.end() && IsScore(found->second) ? found->second : kNoAverage;
}

std::span<const float> ScoresOf(const ExtraInfo& scores, LearnModelType kind) {
  const auto found = scores.modelScores.find(kind);
  return found == scores.modelScores.end() ? std::span<const float>() : found->second;
}

}  // namespace

IPcmFilterHandler::IPcmFilterHandler(Context context, const Labels& labels, const std::string& dir,
                                     uint32_t capacity)
    : context_(std::move(context)), labels_(labels) {
  pcmQueue_.InitQueue(dir, capacity);
}

bool IPcmFilterHandler::CheckFinalScore(const ExtraInfo& scores,
                                        std::span<const LearnModelType> kinds,
                                        float threshold) const {
  float best = kNoAverage;
  for (const LearnModelType kind : kinds) best = std::max(best, AverageOf(scores, kind));
  if (Exceeds(best, threshold)) return true;
  ZUN_LOG(kInfo, labels_.logTag, "final score %{public}f is less than threshold %{public}f", best,
          threshold);
  return false;
}

ErrorCode IPcmFilterHandler::StoreUnlessRedundant(const PcmBufferInfo& info,
                                                  const ExtraInfo& scores, const Redundancy& rule) {
  const bool redundant =
      Exceeds(AverageOf(scores, LEARN_MODEL_TYPE_ENROLL), rule.enrollScoreLimit) ||
      IsModelNumExceedThreshold(ScoresOf(scores, rule.kind), rule.modelRatio, rule.modelThreshold);
  if (!redundant) return Store(info);

  ZUN_LOG(kInfo, labels_.logTag, "model is redundant, not need to learn");
  if (context_.stateManager) {
    context_.stateManager->SetEvent({context_.zunId, ZUN_EVENT_MODEL_CONFIRMED});
  }
  return ERROR_CODE_PCM_REJECTED;
}

ErrorCode IPcmFilterHandler::Store(const PcmBufferInfo& info) {
  pcmQueue_.RefreshQueue();
  const auto stamp = pcmQueue_.Keep(info, Config().enablePcmEncrypt);
  if (!stamp) {
    ZUN_LOGE("update train pcm failed");
    return ERROR_CODE_PCM_REJECTED;
  }
  if (pcmQueue_.Count() != 0) WritePcmInfo(*stamp);
  ZUN_LOG(kInfo, labels_.logTag, "save %{public}s pcm success", labels_.material);
  return ERROR_CODE_SUCCESS;
}

void IPcmFilterHandler::WritePcmInfo(const std::string& stamp) const {
  const auto history = HistoryInfoMgr::GetInst(context_.zunId.id);
  if (!history) {
    ZUN_LOGE("history info is not initialized");
    return;
  }
  history->UpdateAlgNode(
      PELMOR_LEARN_INFO, ALG_TYPE_XVECTOR,
      {{labels_.countKey, std::to_string(pcmQueue_.Count())}, {labels_.timeKey, stamp}});
  history->Flush();
}

HighAlgPcmFilterHandler::HighAlgPcmFilterHandler(const Context& context, const std::string& dir)
    : IPcmFilterHandler(context, {kHighAlgLogTag, "high alg", ALG_PCM_NUM, ALG_PCM_UPDATE}, dir,
                        std::max(context.config.highAlgPcmQueueSize, 0)) {}

ErrorCode HighAlgPcmFilterHandler::UpdatePcm(const PcmBufferInfo& info, const ExtraInfo& scores,
                                             const ZunState& /*state*/) {
  const AutoLearnerConfig& config = Config();
  if (!CheckFinalScore(scores, kStrictKinds, config.highAlgScoreThreshold)) {
    return ERROR_CODE_TRY_NEXT;
  }
  return StoreUnlessRedundant(info, scores,
                              {.kind = LEARN_MODEL_TYPE_HIGH_ALG,
                               .enrollScoreLimit = config.highAlgRedundanceScoreThreshold,
                               .modelRatio = config.highAlgModelRedundanceRatio,
                               .modelThreshold = config.highAlgModelNumThreshold});
}

HighAsrPcmFilterHandler::HighAsrPcmFilterHandler(const Context& context, const std::string& dir)
    : IPcmFilterHandler(context, {kHighAsrLogTag, "high asr", ASR_PCM_NUM, ASR_PCM_UPDATE}, dir,
                        std::max(context.config.highAsrPcmQueueSize, 0)) {}

ErrorCode HighAsrPcmFilterHandler::UpdatePcm(const PcmBufferInfo& info, const ExtraInfo& scores,
                                             const ZunState& /*state*/) {
  if (!info.highConfidence) {
    ZUN_LOG(kInfo, kHighAsrLogTag, "pcm is not high confidence");
    return ERROR_CODE_TRY_NEXT;
  }
  const AutoLearnerConfig& config = Config();
  if (!CheckFinalScore(scores, kTrustedKinds, config.highAsrScoreThreshold)) {
    return ERROR_CODE_TRY_NEXT;
  }
  return StoreUnlessRedundant(info, scores,
                              {.kind = LEARN_MODEL_TYPE_HIGH_ASR,
                               .enrollScoreLimit = config.highAsrRedundanceScoreThreshold,
                               .modelRatio = config.highAsrModelRedundanceRatio,
                               .modelThreshold = config.highAsrModelNumThreshold});
}

LowPcmFilterHandler::LowPcmFilterHandler(const Context& context, const std::string& dir)
    : IPcmFilterHandler(
          context, {kLowLogTag, "train low", TRAIN_LOW_CACHE_PCM_NUM, TRAIN_CACHE_PCM_UPDATE_TIME},
          dir, context.config.lowPcmConfigNumForTrain) {}

ErrorCode LowPcmFilterHandler::UpdatePcm(const PcmBufferInfo& info, const ExtraInfo& scores,
                                         const ZunState& state) {
  const bool wanted = Config().sensibility == kHighestSensibility &&
                      state.IsLongTerm(L2_STATE_CHANGING) &&
                      CheckFinalScore(scores, kTrustedKinds, Config().lowScoreThreshold);
  return wanted ? Store(info) : ERROR_CODE_PCM_REJECTED;
}

}  // namespace Tonmerk::Zun
