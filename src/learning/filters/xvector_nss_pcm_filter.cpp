#include "learning/filters/xvector_nss_pcm_filter.h"

#include <utility>

#include "config/constants.h"
#include "embedding/xvector/i_strategy_type_alg.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN XvectorNssPcmFilter";

// Sums the results up in `extraInfo`, by kind of model.
bool ParseModelScores(const VerificationList& infos, ExtraInfo& extraInfo) {
  for (const VerificationInfo& result : infos) {
    if (result.IsOf(Constants::ENROLL_MODEL_NAME)) {
      extraInfo.avgScores[LEARN_MODEL_TYPE_ENROLL] = result.score;
    } else if (result.IsOf(Constants::LEARN_MODEL_NAME)) {
      extraInfo.modelScores = result.scoresByType;
      for (const LearnModelType kind : {LEARN_MODEL_TYPE_HIGH_ALG, LEARN_MODEL_TYPE_HIGH_ASR}) {
        extraInfo.avgScores[kind] = GetAverageScore(extraInfo.modelScores[kind]);
      }
    } else {
      ZUN_LOGE("unknown model name %{public}s", result.modelName);
      return false;
    }
  }
  return true;
}

}  // namespace

XvectorNssPcmFilter::XvectorNssPcmFilter(std::shared_ptr<ZunStateManager> stateManager)
    : IPcmFilter(ALG_TYPE_XVECTOR), stateManager_(std::move(stateManager)) {}

void XvectorNssPcmFilter::Init(const AutoLearnerConfig& config, const TrainPcmPathInfo& paths,
                               const std::string& dataDir, const std::string& /*learnerDir*/) {
  Configure(config, dataDir);
  const IPcmFilterHandler::Context context{autoLearnerConfig_, stateManager_, GetZunId()};
  if (config.enableModelCfg.highAlg) {
    handlers_[LEARN_MODEL_TYPE_HIGH_ALG] =
        std::make_unique<HighAlgPcmFilterHandler>(context, paths.pcmHighAlgDir);
  }
  if (config.enableModelCfg.highAsr) {
    handlers_[LEARN_MODEL_TYPE_HIGH_ASR] =
        std::make_unique<HighAsrPcmFilterHandler>(context, paths.pcmHighAsrDir);
  }
  if (config.enableModelCfg.lowScore) {
    handlers_[LEARN_MODEL_TYPE_CACHE] =
        std::make_unique<LowPcmFilterHandler>(context, paths.cacheTrainLowDir);
  }
}

ErrorCode XvectorNssPcmFilter::UpdatePcm(const PcmBufferInfo& info, const VerificationList& infos,
                                         LearnModelType& learnType, ExtraInfo& extraInfo) {
  if (handlers_.empty()) {
    ZUN_LOGW("handler chain is empty");
    return ERROR_CODE_PCM_REJECTED;
  }
  learnType = LEARN_MODEL_TYPE_ALL;
  if (!CheckSnr(info, kLogTag)) return ERROR_CODE_PCM_REJECTED;
  if (!ParseModelScores(infos, extraInfo)) {
    ZUN_LOGE("parse model scores failed");
    return ERROR_CODE_PCM_REJECTED;
  }

  const ZunState state = CurrentState();
  for (const auto& [kind, handler] : handlers_) {
    const ErrorCode result = handler->UpdatePcm(info, extraInfo, state);
    if (result == ERROR_CODE_SUCCESS) learnType = kind;
    if (result != ERROR_CODE_TRY_NEXT) return result;
  }
  return ERROR_CODE_PCM_REJECTED;
}

bool XvectorNssPcmFilter::IsPcmsFull(LearnModelType learnType) const {
  const auto found = handlers_.find(learnType);
  return found != handlers_.end() && found->second->IsPcmsFull();
}

void XvectorNssPcmFilter::ClearTrainDir(LearnModelType learnType) {
  if (const auto found = handlers_.find(learnType); found != handlers_.end()) {
    found->second->Clear();
  }
}

}  // namespace Tonmerk::Zun
