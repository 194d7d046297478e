/*
 * Stores newly learned x-vector models as templates and, under one score strategy, blends them
 * with the enrolment into a single averaged model. Init must succeed first, because saving,
 * clearing and averaging use the template manager and the history without checking them. AutoLearn
 * shows each verification to the template manager before the base class gets to learn from it.
 * SaveModel stores a model, posts an event and may then rebuild the average from everything
 * stored. InTa() decides throughout whether models are files under dataDir_ or are reached through
 * zunCa_ with their paths kept in the history.
 */
#include "learning/xvector_learner.h"

#include <span>
#include <utility>

#include "backend/tee/i_zun_ca.h"
#include "config/config_parser.h"
#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "embedding/xvector/ta_model_lists.h"
#include "embedding/xvector/xvector_model.h"
#include "learning/filters/i_pcm_filter.h"
#include "learning/templates/template_manager_factory.h"
#include "platform/log.h"
#include "state/zun_state_manager.h"
#include "utils/file_queue.h"
#include "utils/file_util.h"
#include "utils/string_util.h"
#include "utils/time_util.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;
using Speech::Utils::FileUtil;
using Speech::Utils::StringUtil;
using Speech::Utils::TimeUtil;

constexpr char kLogTag[] = "ZUN IvectorLearner";

// However many templates there are, they never outweigh the enrolment.
constexpr float kEnrollWeight = 0.5F;

// Each value becomes half the enrolment and half the templates' mean. With an enrolled value of
// 0.2 and templates of 0.4 and 0.8, the mean is 0.6 and the result 0.4. There must be at least one
// template, since their number is a divisor, and each must be as long as the enrolment, since it
// is indexed without a check. Both loaders refuse to answer without a template.
std::vector<float> GetMeanXvector(std::vector<float> enrolled,
                                  std::span<const std::vector<float>> templates) {
  for (size_t i = 0; i < enrolled.size(); ++i) {
    float sum = 0.0F;
    for (const std::vector<float>& embedding : templates) sum += embedding[i];
    const float mean = sum / static_cast<float>(templates.size());
    enrolled[i] = kEnrollWeight * enrolled[i] + (1.0F - kEnrollWeight) * mean;
  }
  return enrolled;
}

// Cache models get an event of their own because saving one does not yet change the templates in
// use. Their later promotion is announced by AutoLearn, as ZUN_EVENT_MODEL_UPDATED.
ZunStateEventType EventOfSaving(LearnModelType learnType) {
  switch (learnType) {
    case LEARN_MODEL_TYPE_TEMPLATE:
    case LEARN_MODEL_TYPE_HIGH_ALG:
    case LEARN_MODEL_TYPE_HIGH_ASR:
      return ZUN_EVENT_MODEL_UPDATED;
    case LEARN_MODEL_TYPE_CACHE:
      return ZUN_EVENT_CACHE_MODEL_SAVED;
    default:
      return ZUN_EVENT_OTHER_MODEL_SAVED;
  }
}

// Soon after the enrolment, and with no run of good scores behind it.
bool IsTooEarlyToLearn(const ZunState& state) {
  return state.l1State == L1_STATE_SHORT_TERM &&
         (state.l3State == L3_STATE_INITIAL || state.l3State == L3_STATE_ATTACKING);
}

}  // namespace

XvectorLearner::XvectorLearner(std::shared_ptr<ZunStateManager> stateManager)
    : ILearner(ALG_TYPE_XVECTOR, std::move(stateManager)) {}

ErrorCode XvectorLearner::Init(const std::string& configDir, const std::string& dataDir,
                               const std::string& text, bool nnetModelEncrypted) {
  // The base class goes first: the steps below read the history, directories and engine settings
  // held in its members.
  ErrorCode result = ILearner::Init(configDir, dataDir, text, nnetModelEncrypted);
  if (result != ERROR_CODE_SUCCESS) return result;
  if (!history_) {
    ZUN_LOGE("Write autolearn info failed, history info is nullptr");
    return ERROR_CODE_FAILED;
  }
  embeddingDim_ = GetLdaDimension();
  // The low-pass setting has to be in autoLearnerConfig_ before the template manager is
  // initialised with that configuration further down.
  autoLearnerConfig_.filterCfg.enable = engineConfig_.filterEnable;
  autoLearnerConfig_.filterCfg.cutOff = engineConfig_.filterCutoffFreq;

  templateManager_ = TemplateManagerFactory::CreateTemplateManager(InTa(), stateManager_);
  if (!templateManager_) {
    ZUN_LOGE("Create template manager failed, no memory");
    return ERROR_CODE_NO_MEMORY;
  }
  result = templateManager_->Init(configDir, dataDir, autoLearnerConfig_, text);
  if (result != ERROR_CODE_SUCCESS) return result;
  // The template manager has got the client by now, and has seeded the history's lists.
  if (InTa()) zunCa_ = ZunCaFactory::GetZunCa();
  return ERROR_CODE_SUCCESS;
}

// Parses the configuration on every call, so Init keeps the answer in embeddingDim_. The result is
// 0 if the configuration cannot be read, which is logged but does not make Init fail.
uint32_t XvectorLearner::GetLdaDimension() const {
  const auto modelConfig = ConfigParser(configDir_, dataDir_).GetXvectorModelConfig(text_);
  if (!modelConfig) ZUN_LOGE("Parse model config failed");
  return modelConfig ? modelConfig->EmbeddingDim() : 0;
}

void XvectorLearner::SetParameter(const MediaMeta& meta) {
  ILearner::SetParameter(meta);
  // The manager exists only once Init has created it, so parameters that arrive earlier reach the
  // base class alone.
  if (templateManager_) templateManager_->SetParameter(meta);
}

// The template manager and the PCM filter, where present, hear of the change before the base class
// does.
void XvectorLearner::UpdateState(const ZunId& id, const ZunState& from, const ZunState& to) {
  if (templateManager_) templateManager_->UpdateState(id, from, to);
  if (pcmFilter_) pcmFilter_->UpdateState(id, from, to);
  ILearner::UpdateState(id, from, to);
}

void XvectorLearner::PostEvent(ZunStateEventType type) const {
  if (stateManager_) stateManager_->SetEvent({zunId_, type});
}

// ---- Learning ----

ErrorCode XvectorLearner::AutoLearn(const PcmBufferList& buffers, const VerificationMap& infosByKey,
                                    ExtraInfo& extraInfo) {
  // Exactly one buffer is accepted, and front() below relies on that.
  if (buffers.size() != 1) {
    ZUN_LOGE("bufferInfo size(%{public}zu) invalid", buffers.size());
    return ERROR_CODE_FAILED;
  }
  const VerificationList* infos = GetVerificationInfo(infosByKey);
  if (infos == nullptr) {
    ZUN_LOGE("get verification info failed");
    return ERROR_CODE_FAILED;
  }

  // This call may set extraInfo.cacheModelUpdated, so the flag is tested only afterwards. It also
  // comes before the early return below, so cache models can be promoted even when nothing is
  // learned.
  if (templateManager_) templateManager_->SetVerificationInfo(buffers.front(), *infos, extraInfo);
  if (extraInfo.cacheModelUpdated) {
    // Before the event, which ends the revising and so discards the cache's recordings.
    ZUN_LOGI("Backup cache pcm");
    BackupCachePcm();
    PostEvent(ZUN_EVENT_MODEL_UPDATED);
  }

  // Skipping counts as success, so the caller cannot tell it from the result. Only the x-vector
  // filter strategy waits like this; the others go straight on to the base class.
  if (autoLearnerConfig_.pcmFilterStrategy == PCM_FILTER_STRATEGY_XVECTOR &&
      IsTooEarlyToLearn(CurrentState())) {
    ZUN_LOGW("skip autolearn");
    return ERROR_CODE_SUCCESS;
  }
  return ILearner::AutoLearn(buffers, infosByKey, extraInfo);
}

bool XvectorLearner::IsModelUpdateFrequently() {
  return templateManager_->IsTemplateUpdateFrequently(autoLearnerConfig_.modelUpdateDuration);
}

ErrorCode XvectorLearner::SaveModel(const std::shared_ptr<IModel>& model,
                                    LearnModelType learnType) {
  // The name comes from the current time in microseconds and is written into the caller's model,
  // before the manager stores it.
  model->name = TimeUtil::GetCurrTimeUs() + ".pb";
  if (templateManager_->SaveLearnModel(*model, learnType) != ERROR_CODE_SUCCESS) {
    return ERROR_CODE_FAILED;
  }
  // Posted only once the model is stored, so nobody is told of a model that failed to save.
  PostEvent(EventOfSaving(learnType));
  if (autoLearnerConfig_.scoreStrategy != SCORE_STRATEGY_LEARN_MODEL) return ERROR_CODE_SUCCESS;
  // If averaging fails, the caller gets a failure although the new template stays stored and its
  // event has gone out.
  return GenerateModelByStrategy1();
}

// Removes the templates and the cached ones. For models in files, the enrolment and the averaged
// model stay. The steps are chained, so the first failure ends the clearing and leaves the later
// directories untouched.
bool XvectorLearner::ClearModel() const {
  if (InTa()) return RemoveAllTaModelLists(*zunCa_, *history_);

  const auto clear = [this](const char* dir) { return FileUtil::ClearDir(dataDir_ + dir); };
  const bool templatesGone =
      IsNss() ? clear(IVECTOR_TEMPLATE_HIGH_ALG_DIR) && clear(IVECTOR_TEMPLATE_HIGH_ASR_DIR)
              : clear(IVECTOR_TEMPLATE_DIR);
  // Emptied in place: a state change may be emptying it on another thread.
  return templatesGone && FileUtil::DeleteFiles(dataDir_ + IVECTOR_CACHE_TEMPLATE_DIR);
}

// ---- The averaged model ----

ErrorCode XvectorLearner::GenerateModelByStrategy1() {
  // Both loaders put the enrolment first, and the split into front() and subspan(1) below depends
  // on it. When either gives nothing, the previous averaged model and its count stay as they were.
  const auto embeddings = InTa() ? LoadCaEmbeddings() : LoadLocalEmbeddings();
  if (!embeddings) {
    ZUN_LOGE("Generate model by strategy 1 failed");
    if (InTa()) ZUN_LOGE("Generate CA model failed");
    return ERROR_CODE_FAILED;
  }
  // A view into `embeddings`, which must therefore outlive it. The enrolment is copied into
  // GetMeanXvector, so the loaded values are not changed.
  const auto templates = std::span(*embeddings).subspan(1);
  if (!SaveStrategy1Model(GetMeanXvector(embeddings->front(), templates))) {
    ZUN_LOGE("Save model failed");
    return ERROR_CODE_FAILED;
  }
  // PLDA scores the model by this count, so it changes only together with the model.
  history_->WriteInt(LEARN_MODEL_NAME, static_cast<int32_t>(templates.size()));
  history_->Flush();
  return ERROR_CODE_SUCCESS;
}

std::optional<std::vector<XvectorLearner::Embedding>> XvectorLearner::LoadLocalEmbeddings() const {
  std::vector<std::string> paths = FileQueue::PathsIn(dataDir_ + IVECTOR_TEMPLATE_DIR);
  // Tested before the enrolment is added, as the list is never empty after that.
  if (paths.empty()) {
    ZUN_LOGE("model queue is empty");
    return std::nullopt;
  }
  paths.insert(paths.begin(), dataDir_ + IVECTOR_ENROLL_MODEL_DIR + ENROLL_MODEL_NAME);

  std::vector<Embedding> embeddings;
  for (const std::string& path : paths) {
    XvectorModel model;
    model.expectedDim = embeddingDim_;
    // One model that fails to load gives up the whole set, so the average never silently rests on
    // fewer templates than are stored.
    if (model.Load(path) != ERROR_CODE_SUCCESS) return std::nullopt;
    embeddings.push_back(std::move(model.embedding));
  }
  return embeddings;
}

std::optional<std::vector<XvectorLearner::Embedding>> XvectorLearner::LoadCaEmbeddings() const {
  // The enrolment and the stored list are joined without a separator because list entries carry
  // theirs in front, as the path written in SaveStrategy1Model does.
  const std::string list = std::string(SEC_IV_ENROLL_DIR) + ENROLL_MODEL_NAME +
                           ReadTaModelList(*history_, TEMPLATE_MODEL_PATH);
  auto embeddings = zunCa_->XvectorLoadModel(list, embeddingDim_);
  if (!embeddings || embeddings->empty()) {
    ZUN_LOGE("xvectorInfos size is zero");
    return std::nullopt;
  }
  // The answer does not say which models it leaves out, and the enrolment may be one of them.
  const size_t count = StringUtil::Split(list, kTaListSeparator).size();
  // An enrolment with two templates makes a count of 3, and an answer of two embeddings is then
  // refused. A count below 2 means that there is no template to average.
  if (count < 2 || embeddings->size() != count) return std::nullopt;
  return embeddings;
}

// Takes the embedding by value so that the file branch can move it into the model.
bool XvectorLearner::SaveStrategy1Model(Embedding embedding) const {
  if (!InTa()) {
    XvectorModel model;
    model.expectedDim = embeddingDim_;
    model.embedding = std::move(embedding);
    return model.Save(dataDir_ + IVECTOR_LEARN_MODEL_DIR + LEARN_MODEL_NAME) == ERROR_CODE_SUCCESS;
  }
  // The model is saved before its path is recorded, so a failed save leaves the history as it was.
  if (zunCa_->XvectorSaveModel(SEC_IV_LEARN_MODEL_FILE, embedding, {.algType = ALG_TYPE_XVECTOR}) !=
      ERROR_CODE_SUCCESS) {
    ZUN_LOGE("CA ivector save model failed");
    return false;
  }
  history_->UpdateAlgNode(
      AUTOLEARN_INFO, ALG_TYPE_XVECTOR,
      {{LEARN_MODEL_PATH, std::string(kTaListSeparator) + SEC_IV_LEARN_MODEL_FILE}});
  return true;
}

}  // namespace Tonmerk::Zun
