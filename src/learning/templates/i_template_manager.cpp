#include "learning/templates/i_template_manager.h"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "config/config_parser.h"
#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "embedding/xvector/i_strategy_type_alg.h"
#include "platform/log.h"
#include "state/zun_state_manager.h"
#include "utils/file_util.h"
#include "utils/meta_keys.h"
#include "utils/string_util.h"
#include "utils/time_util.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::FileUtil;
using Speech::Utils::StringUtil;
using Speech::Utils::TimeUtil;

constexpr char kLogTag[] = "ZUN ITemplateManager";

std::span<const float> CacheScoresOf(const VerificationList& infos) {
  std::span<const float> scores;
  for (const VerificationInfo& result : infos) {
    if (result.IsOf(Constants::LEARN_MODEL_NAME)) scores = result.cacheScores;
  }
  return scores;
}

}  // namespace

ITemplateManager::ITemplateManager(std::shared_ptr<ZunStateManager> stateManager,
                                   const char* logTag)
    : stateManager_(std::move(stateManager)), logTag_(logTag) {}

ErrorCode ITemplateManager::Init(const std::string& configDir, const std::string& dataDir,
                                 const AutoLearnerConfig& config, const std::string& text) {
  dataDir_ = dataDir;
  zunId_ = ZunId(dataDir);
  autoLearnerConfig_ = config;
  historyInfo_ = HistoryInfoMgr::GetInst(dataDir);

  const auto modelConfig = ConfigParser(configDir, dataDir).GetXvectorModelConfig(text);
  if (!modelConfig) {
    ZUN_LOGE("read ivector model config and auto learner config failed");
    return ERROR_CODE_CONFIG_INVALID;
  }
  embeddingDim_ = modelConfig->EmbeddingDim();

  strategy_ = StrategyTypeAlgFactory::CreateStrategyTypeAlg(config.scoreStrategy);
  if (!strategy_) {
    ZUN_LOGE("create strategy type alg failed");
    return ERROR_CODE_FAILED;
  }
  if (strategy_->Init(config, dataDir) != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("init strategy type alg failed");
    return ERROR_CODE_FAILED;
  }

  if (const ErrorCode result = InitStorage(); result != ERROR_CODE_SUCCESS) return result;
  DiscardCache();
  return ERROR_CODE_SUCCESS;
}

void ITemplateManager::SetParameter(const MediaMeta& meta) {
  autoLearnerConfig_.sensibility =
      meta.GetInt32WithDefault(MetaKey::kSensibility, autoLearnerConfig_.sensibility);
}

// ---- The sets ----

ErrorCode ITemplateManager::SaveLearnModel(IModel& model, LearnModelType learnType) {
  const std::scoped_lock lock(mutex_);
  return AddToSet(model, learnType);
}

ErrorCode ITemplateManager::AddToSet(IModel& model, LearnModelType learnType) {
  const std::optional<uint32_t> capacity = CapacityOf(learnType);
  if (!capacity) return ERROR_CODE_FAILED;
  return *capacity == 0 ? ERROR_CODE_SUCCESS : PushModel(model, learnType, *capacity);
}

std::optional<uint32_t> ITemplateManager::CapacityOf(LearnModelType learnType) const {
  switch (learnType) {
    case LEARN_MODEL_TYPE_TEMPLATE:
      return autoLearnerConfig_.modelConfigNum;
    case LEARN_MODEL_TYPE_HIGH_ALG:
      return std::max(autoLearnerConfig_.highAlgTemplateQueueSize, 0);
    case LEARN_MODEL_TYPE_HIGH_ASR:
      return std::max(autoLearnerConfig_.highAsrTemplateQueueSize, 0);
    case LEARN_MODEL_TYPE_CACHE:
      return autoLearnerConfig_.cacheModelConfigNum;
    default:
      return std::nullopt;
  }
}

bool ITemplateManager::IsTemplateUpdateFrequently(uint32_t seconds) {
  if (IsNss()) return false;
  const std::scoped_lock lock(mutex_);
  const std::string newest = NewestTemplateName();
  const auto age = static_cast<int>(std::min<uint32_t>(seconds, std::numeric_limits<int>::max()));
  return !newest.empty() && !TimeUtil::IsFormatTimeExpired(newest, age);
}

// ---- The cache ----

ErrorCode ITemplateManager::SetVerificationInfo(const PcmBufferInfo& info,
                                                const VerificationList& infos,
                                                ExtraInfo& extraInfo) {
  const auto isBeyondDoubt = [this](const VerificationInfo& result) {
    return Exceeds(result.score, autoLearnerConfig_.mostLikelySpeakerUpperLimit);
  };
  if (stateManager_ && !IsNss() && std::ranges::any_of(infos, isBeyondDoubt)) {
    // Posted outside the lock: the state manager calls UpdateState back on this thread.
    stateManager_->SetEvent({zunId_, ZUN_EVENT_MODEL_CONFIRMED});
  }

  // The state is read under the lock, so that a change which discards the cache comes wholly before
  // the promotion or after it.
  const std::scoped_lock lock(mutex_);
  if (!CurrentState().IsLongTerm(L2_STATE_REVISING) || !CheckCacheModelUpdated(info, infos)) {
    return ERROR_CODE_SUCCESS;
  }
  if (UpdateCacheModelToTemplateModel() != ERROR_CODE_SUCCESS) return ERROR_CODE_FAILED;
  extraInfo.cacheModelUpdated = true;
  return ERROR_CODE_SUCCESS;
}

bool ITemplateManager::CheckCacheModelUpdated(const PcmBufferInfo& info,
                                              const VerificationList& infos) const {
  if (IsNss() && autoLearnerConfig_.sensibility != kHighestSensibility) return false;
  const std::span<const float> scores = CacheScoresOf(infos);
  if (scores.empty()) return false;
  // The history shows the average as it came, a failed model's score and all.
  const float average = GetAverageScore(scores);
  historyInfo_->UpdateAlgNode(
      Constants::PELMOR_LEARN_INFO, ALG_TYPE_XVECTOR,
      {{Constants::LEARN_CACHE_MODEL_SCORE, StringUtil::Float2String(average)}});
  historyInfo_->Flush();
  ZUN_LOGI("cache model average score is %{public}f", average);
  // All cache models would be promoted, so each must have been put to the test.
  return std::ranges::all_of(scores, IsScore) &&
         Exceeds(average, autoLearnerConfig_.cacheModelThreshold) && info.highConfidence;
}

bool ITemplateManager::CheckCacheModelNum(size_t count) const {
  if (count == autoLearnerConfig_.cacheModelConfigNum) return true;
  ZUN_LOG(kError, logTag_, "Cache model num is error: %{public}lu", count);
  return false;
}

// The cache itself stays until the state machine has heard of the promotion.
ErrorCode ITemplateManager::UpdateCacheModelToTemplateModel() {
  const std::optional<ModelList> models = LoadCacheModels();
  if (!models) return ERROR_CODE_FAILED;
  const LearnModelType target = IsNss() ? LEARN_MODEL_TYPE_HIGH_ASR : LEARN_MODEL_TYPE_TEMPLATE;
  for (const auto& model : *models) {
    model->name = TimeUtil::GetCurrTimeUs() + ".pb";
    if (AddToSet(*model, target) != ERROR_CODE_SUCCESS) {
      ZUN_LOG(kError, logTag_, "Push model to template model failed");
      return ERROR_CODE_FAILED;
    }
  }
  return ERROR_CODE_SUCCESS;
}

void ITemplateManager::UpdateState(const ZunId& id, const ZunState& from, const ZunState& to) {
  IZunStateObserver::UpdateState(id, from, to);
  if (to.DiscardsCache()) DiscardCache();
}

// Runs ahead of most verifications in the long term, and so writes nothing when there is no cache.
void ITemplateManager::DiscardCache() {
  const std::scoped_lock lock(mutex_);
  DeleteCacheModel();
  FileUtil::DeleteFiles(dataDir_ + Constants::IVECTOR_CACHE_TRAIN_HIGH_DIR);
  FileUtil::DeleteFiles(dataDir_ + Constants::IVECTOR_CACHE_TRAIN_LOW_DIR);
}

}  // namespace Tonmerk::Zun
