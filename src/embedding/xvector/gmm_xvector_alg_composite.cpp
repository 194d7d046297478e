#include "embedding/xvector/gmm_xvector_alg_composite.h"

#include <future>
#include <system_error>
#include <utility>

#include "algorithm/algorithm_factory.h"
#include "algorithm/i_alg_leaf.h"
#include "config/config_parser.h"
#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "embedding/xvector/npu_statistics.h"
#include "platform/log.h"
#include "utils/exception_barrier.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN GhmmIvectorAlgComposite";

constexpr float kLoggedWithoutConfidence = -10.0F;

// Loud and clean enough for the GMM to be trusted.
bool IsGoodSignal(const EngineConfig& config, const PcmBufferInfo& utterance) {
  const bool loud = utterance.energy >= config.algSwEnergyThreshold;
  const bool clean = utterance.snr >= config.algSwSnrThreshold;
  return (config.algSwStrategy == 0 && loud && clean) ||
         (config.algSwStrategy == 1 && (loud || clean));
}

}  // namespace

ErrorCode GmmXvectorAlgComposite::Init(const ThresholdManagerMap& thresholdManagers,
                                       const AlgorithmConfig& config) {
  const ConfigParser parser(config.modelDir, config.dataDir);
  auto engineConfig = parser.GetEngineConfig(config.text);
  if (!engineConfig) {
    ZUN_LOGE("read engine config failed");
    return ERROR_CODE_CONFIG_INVALID;
  }
  engineConfig_ = std::move(*engineConfig);
  auto history = HistoryInfoMgr::GetInst(config.dataDir);
  if (!history) {
    ZUN_LOGE("history info is null");
    return ERROR_CODE_FAILED;
  }
  const auto modelConfig = parser.GetXvectorModelConfig(config.text);
  staged_.emplace(config, modelConfig ? modelConfig->EmbeddingDim() : 0);
  // Before the leaves load their models.
  if (modelConfig && !staged_->Install()) {
    ZUN_LOGE("Install the models of an unfinished commit failed");
    return ERROR_CODE_FAILED;
  }
  children_ = {AlgorithmFactory::CreateAlgComponent(ALG_TYPE_GMM),
               AlgorithmFactory::CreateAlgComponent(ALG_TYPE_XVECTOR)};
  const ErrorCode result = IAlgComposite::Init(thresholdManagers, config);
  if (result == ERROR_CODE_SUCCESS) historyInfo_ = std::move(history);
  return result;
}

ErrorCode GmmXvectorAlgComposite::SaveModel(const std::string& userId) {
  if (!HasNewModel()) return IAlgComposite::SaveModel(userId);

  auto& gmm = dynamic_cast<IAlgLeaf&>(*children_[ALG_TYPE_GMM]);
  auto& xvector = dynamic_cast<IAlgLeaf&>(*children_[ALG_TYPE_XVECTOR]);
  const std::shared_ptr<IModel> gmmModel = gmm.TakeNewModel();
  const std::shared_ptr<IModel> xvectorModel = xvector.TakeNewModel();
  if (!staged_->Stage(*gmmModel, *xvectorModel)) return ERROR_CODE_FAILED;

  // The pair is safe, so from here on only its loss may fail the commit.
  using enum StagedEnrollment::Placement;
  const auto placement = Speech::Utils::RunGuarded("Install models", kWaiting, [&] {
    const StagedEnrollment::Placement placed = staged_->InstallStaged();
    if (placed == kInstalled || placed == kWaiting) {
      gmm.SetEnrolledModel(gmmModel);
      xvector.SetEnrolledModel(xvectorModel);
    }
    return placed;
  });
  if (placement == kLost || placement == kSpoilt) {
    ZUN_LOGE("The trusted application lost the new models");
    return ERROR_CODE_FAILED;
  }
  if (placement == kWaiting) ZUN_LOGW("The new models are stored, but not in place yet");
  return ERROR_CODE_SUCCESS;
}

Verdict GmmXvectorAlgComposite::Verify(const PcmBufferList& buffers) {
  ClearVerificationInfo();
  if (!historyInfo_ || buffers.empty()) {
    ZUN_LOGE("Algorithm composites size or verify results is error");
    return {};
  }
  // The trusted application scores against what is in place, and not what the leaves hold.
  if (!staged_->Install() && config_.useSafeZone) {
    ZUN_LOGE("The enrolled models are not in place");
    return {};
  }
  const auto [xvector, gmm] =
      engineConfig_.enableGmmVerifyResult ? VerifyInTurn(buffers) : VerifySideBySide(buffers);
  const bool needsBoth = buffers.front().aecFlag && engineConfig_.aecUseGmm && IsStrict();
  const bool accepted = needsBoth ? gmm && xvector.accepted : gmm || xvector.accepted;
  ZUN_LOGI("Verify result %{public}d, xvector confidence score:%{public}f", accepted,
           xvector.confidence.value_or(kLoggedWithoutConfidence));
  return {accepted, xvector.confidence};
}

ErrorCode GmmXvectorAlgComposite::ReloadModels() {
  const bool installed = !staged_ || staged_->InstallAnyWaiting();
  if (!installed) ZUN_LOGE("Install the models that another engine committed failed");
  const ErrorCode result = IAlgComposite::ReloadModels();
  return installed ? result : ERROR_CODE_FAILED;
}

GmmXvectorAlgComposite::Opinions GmmXvectorAlgComposite::VerifyInTurn(
    const PcmBufferList& buffers) {
  const Verdict xvector = children_[ALG_TYPE_XVECTOR]->Verify(buffers);
  return {xvector, IsChangeToGmm(buffers.front(), xvector.accepted) &&
                       children_[ALG_TYPE_GMM]->Verify(buffers).accepted};
}

GmmXvectorAlgComposite::Opinions GmmXvectorAlgComposite::VerifySideBySide(
    const PcmBufferList& buffers) {
  // A future joins its thread on every way out, and brings that thread's exception over here.
  std::future<Verdict> pending;
  try {
    pending = std::async(std::launch::async,
                         [&] { return children_[ALG_TYPE_XVECTOR]->Verify(buffers); });
  } catch (const std::system_error&) {
    ZUN_LOGE("create ivector verify thread failed");
    return {};
  }
  const bool gmm = children_[ALG_TYPE_GMM]->Verify(buffers).accepted;
  const Verdict xvector = pending.get();
  return {xvector, gmm && CheckGmmResultValid(buffers.front())};
}

bool GmmXvectorAlgComposite::IsXvectorUnreliable() const {
  return LastNpuComputeFailed(*historyInfo_) ||
         historyInfo_->ReadInt(Constants::XVECTOR_ENROLL_RESULT) != ERROR_CODE_SUCCESS;
}

bool GmmXvectorAlgComposite::IsChangeToGmm(const PcmBufferInfo& utterance,
                                           bool xvectorAccepted) const {
  const bool heldBackByEcho = utterance.aecFlag && !engineConfig_.aecUseComposite;
  return (!xvectorAccepted && !heldBackByEcho && IsGoodSignal(engineConfig_, utterance)) ||
         IsXvectorUnreliable();
}

// Whether a verdict of the GMM that nobody asked for counts.
bool GmmXvectorAlgComposite::CheckGmmResultValid(const PcmBufferInfo& utterance) const {
  if (IsXvectorUnreliable() || (utterance.aecFlag && engineConfig_.aecUseGmm)) return true;
  return config_.sensibility == 3 ? engineConfig_.highLevelUseGmm : !IsStrict();
}

}  // namespace Tonmerk::Zun
