// Setting up, and making models.
#include "embedding/xvector/xvector_implement.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "algorithm/algorithm_factory.h"
#include "config/config_parser.h"
#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "embedding/xvector/i_strategy_type_alg.h"
#include "embedding/xvector/npu_statistics.h"
#include "embedding/xvector/pipeline_settings.h"
#include "embedding/xvector/ta_model_lists.h"
#include "embedding/xvector/xvector_feature.h"
#include "embedding/xvector/xvector_model.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN IvectorImplement";

constexpr int32_t kNoServiceState = -1;

}  // namespace

// `initialized_` is set at the very end, so after a failure at any step the methods that ask
// IsInitialized keep refusing.
ErrorCode XvectorImplement::Init(const AlgorithmConfig& config) {
  if (initialized_) {
    ZUN_LOGE("This module has been initialized");
    return ERROR_CODE_FAILED;
  }
  config_ = config;
  const ConfigParser parser(config.modelDir, config.dataDir);
  // A text-independent scorer has no phrase of its own and takes the settings of the default text.
  const std::string text = config.isTextIndependent ? Constants::DEFAULT_TEXT : config.text;
  std::optional<XvectorModelConfig> modelConfig = parser.GetXvectorModelConfig(text);
  if (!modelConfig) {
    ZUN_LOGE("Parse model config failed");
    return ERROR_CODE_CONFIG_INVALID;
  }
  modelConfig_ = std::move(*modelConfig);
  // Asks for the x-vector's learner settings whatever `config.algType` is, so the r-vector scorers
  // get them too. Having none is no error.
  autoLearnerConfig_ = parser.GetAutoLearnerConfig(ALG_TYPE_XVECTOR, text);
  if (autoLearnerConfig_) {
    // With 3 high and 2 low recordings configured, for example, the step is 5.
    learnCorpusStep_ =
        autoLearnerConfig_->highPcmConfigNumForTrain + autoLearnerConfig_->lowPcmConfigNumForTrain;
  }

  historyInfo_ = HistoryInfoMgr::GetInst(config.dataDir);
  KaldiAlgorithmConfig kaldiConfig = InitKaldiConfig(config, modelConfig_);
  // The callback has to be in place before the KaldiAlgorithm is initialized with this config.
  // Without a history there is nowhere to write the results, so none is set.
  if (historyInfo_ && modelConfig_.nnetComputeType == NNET_COMPUTE_TYPE_NPU) {
    // After a time-out this runs on the NPU's worker, so it must touch nothing of this object.
    kaldiConfig.resultCallback = [history = historyInfo_](const auto& result) {
      WriteNpuComputeResultInfo(*history, result);
    };
  }
  kaldiAlg_ = std::make_unique<KaldiAlgorithm>();
  if (kaldiAlg_->Init(kaldiConfig) != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("Kaldi algorithm init failed");
    return ERROR_CODE_FAILED;
  }
  if (historyInfo_) {
    historyInfo_->InitAutoLearnInfo(ALG_TYPE_XVECTOR);
    historyInfo_->Flush();
  }
  // Comes after the Kaldi set-up because it takes the PLDA path from `kaldiConfig`.
  if (config.useSafeZone && !InitForCa(kaldiConfig.pldaModelPath)) {
    ZUN_LOGE("init for ca failed");
    return ERROR_CODE_FAILED;
  }
  initialized_ = true;
  ZUN_LOGI("Init sucess");
  return ERROR_CODE_SUCCESS;
}

bool XvectorImplement::InitForCa(const std::string& pldaPath) {
  IZunCa* zunCa = ZunCaFactory::GetZunCa();
  if (zunCa == nullptr) {
    ZUN_LOGE("Get zun ca instance failed");
    return false;
  }
  // Elsewhere the history is optional, but not here: RemoveModel dereferences it whenever
  // `taScorer_` exists.
  if (!historyInfo_) {
    ZUN_LOGE("init fail for history info is nullptr");
    return false;
  }
  historyInfo_->InitCaPath();
  historyInfo_->Flush();
  if (autoLearnerConfig_) {
    // GetTADirFiles asks this strategy for the learned models. Without learner settings it is not
    // created here, and there are no learned models to list.
    strategy_ = StrategyTypeAlgFactory::CreateStrategyTypeAlg(autoLearnerConfig_->scoreStrategy);
    if (!strategy_ || strategy_->Init(*autoLearnerConfig_, config_.dataDir) != ERROR_CODE_SUCCESS) {
      ZUN_LOGE("strategy type alg is failed");
      return false;
    }
  }
  taScorer_ = TaEmbeddingScorer::Create(*zunCa, modelConfig_, pldaPath);
  return taScorer_ != nullptr;
}

bool XvectorImplement::IsInitialized(const char* operation) const {
  if (!initialized_) ZUN_LOGE("Must be initialized before %{public}s", operation);
  return initialized_;
}

int32_t XvectorImplement::GetServiceState() const {
  if (historyInfo_) return historyInfo_->ReadInt(Constants::SERVICE_STATE);
  ZUN_LOGE("Get service state, history info is null");
  return kNoServiceState;
}

// Built anew for each utterance, because the service state is read from the history and may have
// changed since the last one.
KaldiComputeVectorOpts XvectorImplement::ComputeOpts(const FilterCfgInfo& filterCfg) const {
  return GetKaldiComputeOpts(modelConfig_, GetServiceState(), filterCfg);
}

ErrorCode XvectorImplement::Enroll(std::span<const int16_t> samples, bool isEnd,
                                   const FilterCfgInfo& filterCfg, std::shared_ptr<IModel>& model) {
  return IsInitialized("Enroll") ? Train(samples, isEnd, filterCfg, model) : ERROR_CODE_FAILED;
}

// Never ends a batch early, so a learned model appears only when `enrollNum` utterances are in.
// With `enrollNum` 0 it would never appear.
ErrorCode XvectorImplement::Learn(std::span<const int16_t> samples, const FilterCfgInfo& filterCfg,
                                  std::shared_ptr<IModel>& model) {
  return IsInitialized("Learn") ? Train(samples, /*isEnd=*/false, filterCfg, model)
                                : ERROR_CODE_FAILED;
}

ErrorCode XvectorImplement::EnrollFeature(const IFeature& feature, std::shared_ptr<IModel>& model) {
  if (!IsInitialized("enroll with feature")) return ERROR_CODE_FAILED;
  const auto* embedded = dynamic_cast<const XvectorFeature*>(&feature);
  // The cast gives null for a feature of another kind. A feature joins the batch without the
  // uniformity check that Train makes.
  if (embedded == nullptr || !GenerateModel(embedded->xvector, /*isEnd=*/false, model)) {
    ZUN_LOGE("Generate model failed, %{public}d", ERROR_CODE_FAILED);
    return ERROR_CODE_FAILED;
  }
  return ERROR_CODE_SUCCESS;
}

ErrorCode XvectorImplement::ExtractFeature(std::span<const int16_t> samples,
                                           const FilterCfgInfo& filterCfg,
                                           std::shared_ptr<IFeature>& feature) {
  if (!IsInitialized("extract feature")) return ERROR_CODE_FAILED;
  auto embedded = std::make_shared<XvectorFeature>();
  if (kaldiAlg_->ComputeXvector(samples, ComputeOpts(filterCfg), embedded->xvector) !=
      ERROR_CODE_SUCCESS) {
    ZUN_LOGE("Computer ivector for feature failed");
    return ERROR_CODE_FAILED;
  }
  // Assigned only on success, so after a failure the caller's pointer is unchanged.
  feature = std::move(embedded);
  return ERROR_CODE_SUCCESS;
}

ErrorCode XvectorImplement::Train(std::span<const int16_t> samples, bool isEnd,
                                  const FilterCfgInfo& filterCfg, std::shared_ptr<IModel>& model) {
  std::vector<float> embedding;
  if (kaldiAlg_->ComputeXvector(samples, ComputeOpts(filterCfg), embedding) != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("Computer ivector for model failed");
    return ERROR_CODE_FAILED;
  }
  // Must come before GenerateModel, which adds to the batch: an utterance refused here has changed
  // nothing. It has its own error code, so a caller can tell an unlike utterance from a failed
  // computation.
  if (!CheckUniformity(embedding)) {
    ZUN_LOGE("check uniformity fail");
    return ERROR_CODE_UNIFORMITY_FAILED;
  }
  if (!GenerateModel(embedding, isEnd, model)) {
    ZUN_LOGE("Generate model failed");
    return ERROR_CODE_FAILED;
  }
  return ERROR_CODE_SUCCESS;
}

// Compares with the first utterance of the batch, not with the running mean, so the reference does
// not drift as the batch grows. The first utterance itself has nothing to be compared with and
// passes.
bool XvectorImplement::CheckUniformity(std::span<const float> embedding) const {
  if (modelConfig_.iVectorScoreAlgType != SCORE_ALG_COSINE || batch_.count == 0) return true;
  // A re-enrolment replays recordings that were accepted once.
  if (GetServiceState() == SERVICE_STATE_REENROLL) return true;
  // A score that cannot be computed counts as kNoScore.
  const float score = kaldiAlg_->GetScore(embedding, batch_.first, 0).value_or(kNoScore);
  return Exceeds(score, modelConfig_.distinguishThres);
}

// True means that the utterance was taken, not that there is a model: `model` is set only when the
// batch is complete.
bool XvectorImplement::GenerateModel(std::span<const float> embedding, bool isEnd,
                                     std::shared_ptr<IModel>& model) {
  // Checked before the sum is touched, since a single NaN would stay in it and spoil every later
  // utterance of the batch.
  if (embedding.size() != modelConfig_.EmbeddingDim() || !AllFinite(embedding)) return false;
  if (batch_.count == 0) {
    // `first` is kept apart from the sum because CheckUniformity needs it unchanged.
    batch_.first.assign(embedding.begin(), embedding.end());
    batch_.sum = batch_.first;
  } else {
    std::ranges::transform(batch_.sum, embedding, batch_.sum.begin(), std::plus());
  }
  ++batch_.count;
  // An `enrollNum` of 0 sets no limit, and only `isEnd` completes the batch. With 3, the first two
  // calls return without a model and the third makes one; `isEnd` on the second makes it from two.
  const bool isFull = config_.enrollNum != 0 && batch_.count >= config_.enrollNum;
  if (!isFull && !isEnd) {
    ZUN_LOGI("Complete part of the model, count: %{public}d", batch_.count);
    return true;
  }

  // Takes the batch out and leaves `batch_` empty, so the next utterance starts a new one.
  Batch batch = std::exchange(batch_, {});
  // Turns the sum into the mean: values of 0.3, 0.6 and 0.9 add up to 1.8, and a third of that is
  // 0.6.
  const auto scale = static_cast<float>(1.0 / batch.count);
  for (float& value : batch.sum) value *= scale;
  const auto mean = std::dynamic_pointer_cast<XvectorModel>(
      AlgorithmFactory::CreateModel(config_.algType, config_.useSafeZone));
  // The sum is checked again, because finite values can still overflow when added.
  if (!mean || !AllFinite(batch.sum)) {
    ZUN_LOGE("Model create failed");
    return false;
  }
  mean->embedding = std::move(batch.sum);
  mean->expectedDim = modelConfig_.EmbeddingDim();
  model = mean;
  ZUN_LOGI("Complete all parts of the model, cfg: %{public}u, isEnd: %{public}d", config_.enrollNum,
           isEnd);
  return true;
}

std::vector<std::string> XvectorImplement::GetTADirFiles() const {
  if (!strategy_ || !autoLearnerConfig_) return {};
  const bool averaged = autoLearnerConfig_->scoreStrategy == SCORE_STRATEGY_LEARN_MODEL;
  const std::string learned =
      strategy_->GetModelPath(averaged ? LEARN_MODEL_TYPE_LEARN : LEARN_MODEL_TYPE_ALL);
  // With nothing learned the answer is no list at all, rather than one with the enrolment alone.
  if (learned.empty()) return {};
  // No separator is added, because `learned` already starts with "#": "#a#b" gives the enrolment's
  // path followed by "#a#b". The whole list is one string, to be loaded in one go.
  return {std::string(Constants::SEC_IV_ENROLL_DIR) + Constants::ENROLL_MODEL_NAME + learned};
}

// Without a `taScorer_` there is nothing to remove in the trusted application, which counts as
// success.
bool XvectorImplement::RemoveModel() {
  // Every list, for an earlier configuration may have learned by another strategy.
  if (!taScorer_ || RemoveAllTaModelLists(taScorer_->Client(), *historyInfo_)) return true;
  ZUN_LOGE("Remove learned models failed");
  return false;
}

// Asks for `kaldiAlg_` and not `initialized_`, so it gets through to the network even if a later
// step of Init failed.
ErrorCode XvectorImplement::LoadNnetModel() {
  if (kaldiAlg_) return kaldiAlg_->LoadNnetModel();
  ZUN_LOGE("kaldiAlg is nullptr");
  return ERROR_CODE_NO_MEMORY;
}

void XvectorImplement::UnloadNnetModel() {
  if (kaldiAlg_) kaldiAlg_->UnloadNnetModel();
}

}  // namespace Tonmerk::Zun
