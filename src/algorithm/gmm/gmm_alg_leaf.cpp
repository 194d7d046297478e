/*
 * Judges an utterance with the enrolled and the learned GMM models and merges the two results into
 * one verdict. Init creates the algorithm and reads the configuration before it hands over to the
 * base class, and Verify needs both. The private overrides supply the base class with model
 * locations, in the data directory or in the trusted application, and with loaded models.
 */
#include "algorithm/gmm/gmm_alg_leaf.h"

#include <limits>
#include <tuple>
#include <utility>

#include "algorithm/algorithm_factory.h"
#include "config/config_parser.h"
#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "platform/log.h"
#include "utils/file_util.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::FileUtil;

constexpr char kLogTag[] = "ZUN GhmmAlgLeaf";

}  // namespace

ErrorCode GmmAlgLeaf::Init(const ThresholdManagerMap& thresholdManagers,
                           const AlgorithmConfig& config) {
  algorithm_ = AlgorithmFactory::CreateAlgorithm(ALG_TYPE_GMM);
  if (!algorithm_) {
    ZUN_LOGE("create ghmm algorithm failed");
    return ERROR_CODE_FAILED;
  }
  const ConfigParser parser(config.modelDir, config.dataDir);
  const std::optional<GmmModelConfig> modelConfig = parser.GetGmmModelConfig(config.text);
  if (!modelConfig) {
    ZUN_LOGE("read ghmm model config and auto learner config failed");
    return ERROR_CODE_CONFIG_INVALID;
  }
  nearFieldSnrThreshold_ = modelConfig->nearFieldSnrThreshold;
  nearFieldEnergyThreshold_ = modelConfig->nearFieldEnergyThreshold;
  autoLearnerConfig_ = parser.GetAutoLearnerConfig(ALG_TYPE_GMM, config.text);
  // Comes last, so that the algorithm and the thresholds are in place when the base class starts;
  // the failures above return without reaching it.
  return IAlgLeaf::Init(thresholdManagers, config);
}

Verdict GmmAlgLeaf::Verify(const PcmBufferList& buffers) {
  ClearVerificationInfo();
  if (buffers.empty()) {
    ZUN_LOGE("pcm info pointer is nullptr");
    return {};
  }
  const PcmBufferInfo& utterance = buffers.front();
  SetUtterance(utterance);
  const std::span<const int16_t> samples = utterance.Samples();
  // Both sets are scored under every strategy, before the results are written. Joining the calls
  // with || would skip the learned models whenever the enrolled one accepts.
  const bool enrolled = VerifyModels(samples, enrollModelInfo_, Constants::ENROLL_MODEL_NAME);
  const bool learned = VerifyModels(samples, learnModelInfo_, Constants::LEARN_MODEL_NAME);
  WriteAllVerificationInfo();

  if (autoLearnerConfig_) {
    ZUN_LOGI("Verify strategy %{public}d", autoLearnerConfig_->scoreStrategy);
    if (autoLearnerConfig_->scoreStrategy == SCORE_STRATEGY_LEARN_MODEL) {
      // The learned result replaces the enrolled one even when it is a rejection: near the device,
      // enrolled true and learned false give false here, but true in the last return below.
      const bool useLearned = !learnModelInfo_.models.empty() && IsNearField(utterance);
      return {useLearned ? learned : enrolled};
    }
  }
  return {enrolled || learned};
}

ModelPathInfo GmmAlgLeaf::InitModelPath(const AlgorithmConfig& config) const {
  if (config.useSafeZone) return {Constants::SEC_GHMM_ENROLL_DIR, Constants::SEC_GHMM_LEARN_DIR};
  return {config.dataDir + Constants::GHMM_ENROLL_MODEL_DIR,
          config.dataDir + Constants::GHMM_LEARN_MODEL_DIR};
}

std::vector<std::string> GmmAlgLeaf::GetLearnModelPath(const ModelPathInfo& pathInfo) const {
  return config_.useSafeZone ? algorithm_->GetTADirFiles(pathInfo.learnModelDir)
                             : FileUtil::GetDirFilePath(pathInfo.learnModelDir);
}

// Stops at the first failure; models loaded before it stay in `models`.
ErrorCode GmmAlgLeaf::LoadModels(const std::vector<std::string>& paths, ModelList& models) {
  for (const std::string& path : paths) {
    auto model = AlgorithmFactory::CreateModel(ALG_TYPE_GMM, config_.useSafeZone);
    if (!model) {
      ZUN_LOGE("Model create failed");
      return ERROR_CODE_FAILED;
    }
    // GmmAlgorithm joins the two again to address a model in the trusted application, and labels
    // its score with the name.
    std::tie(model->directory, model->name) = FileUtil::GetDirAndFileName(path);
    if (model->Load("") != ERROR_CODE_SUCCESS) {
      ZUN_LOGE("Load model failed");
      return ERROR_CODE_FAILED;
    }
    models.push_back(std::move(model));
  }
  return ERROR_CODE_SUCCESS;
}

// Clean, and not much quieter than the recordings that were learned from.
bool GmmAlgLeaf::IsNearField(const PcmBufferInfo& utterance) const {
  const auto history = HistoryInfoMgr::GetInst(config_.dataDir);
  if (!history) {
    ZUN_LOGI("no history info, not near field");
    return false;
  }
  const float usualEnergy = history->ReadEnergy(Constants::AVG_ENERGY_PREFIX);
  // A usual energy of 0 means that there is no average yet. Without this check, nearly any
  // utterance would count as loud enough.
  if (usualEnergy < std::numeric_limits<float>::epsilon()) {
    ZUN_LOGI("no history energy, not near field");
    return false;
  }
  // Both comparisons are strict. With a margin of 5 and a usual energy of 60, an energy of 56
  // passes (61 > 60) and 55 does not.
  return utterance.energy + nearFieldEnergyThreshold_ > usualEnergy &&
         utterance.snr > nearFieldSnrThreshold_;
}

}  // namespace Tonmerk::Zun
