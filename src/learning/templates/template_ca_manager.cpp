#include "learning/templates/template_ca_manager.h"

#include <span>
#include <utility>
#include <vector>

#include "backend/tee/i_zun_ca.h"
#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "embedding/xvector/i_strategy_type_alg.h"
#include "embedding/xvector/ta_model_lists.h"
#include "embedding/xvector/xvector_ca_model.h"
#include "platform/log.h"
#include "utils/file_util.h"
#include "utils/string_util.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;
using Speech::Utils::FileUtil;
using Speech::Utils::StringUtil;

constexpr char kLogTag[] = "ZUN TemplateCAManager";

struct Place {
  const char* directory;
  const char* listKey;
};

Place PlaceOf(LearnModelType learnType) {
  switch (learnType) {
    case LEARN_MODEL_TYPE_HIGH_ALG:
      return {"sec_storage_data/zun/iv//high_alg/", HIGH_ALG_MODEL_PATH};
    case LEARN_MODEL_TYPE_HIGH_ASR:
      return {"sec_storage_data/zun/iv//high_asr/", HIGH_ASR_MODEL_PATH};
    case LEARN_MODEL_TYPE_CACHE:
      return {"sec_storage_data/zun/iv//cache//tpl/", TEMPLATE_CACHE_MODEL_PATH};
    default:
      return {SEC_IV_TPL_DIR, TEMPLATE_MODEL_PATH};
  }
}

std::string ToList(std::span<const std::string> paths) {
  std::string list;
  for (const std::string& path : paths) list += kTaListSeparator + path;
  return list;
}

}  // namespace

TemplateCAManager::TemplateCAManager(std::shared_ptr<ZunStateManager> stateManager)
    : ITemplateManager(std::move(stateManager), kLogTag) {}

ErrorCode TemplateCAManager::InitStorage() {
  zunCa_ = ZunCaFactory::GetZunCa();
  if (zunCa_ == nullptr) {
    ZUN_LOGE("Get zun ca instance failed");
    return ERROR_CODE_FAILED;
  }
  historyInfo_->InitAutoLearnInfo(ALG_TYPE_XVECTOR);
  historyInfo_->InitCaPath();
  historyInfo_->Flush();
  for (const char* key :
       {TEMPLATE_MODEL_PATH, HIGH_ALG_MODEL_PATH, HIGH_ASR_MODEL_PATH, TEMPLATE_CACHE_MODEL_PATH}) {
    DropAbsentModels(key);
  }
  return ERROR_CODE_SUCCESS;
}

ErrorCode TemplateCAManager::PushModel(IModel& model, LearnModelType learnType, uint32_t capacity) {
  const Place place = PlaceOf(learnType);
  model.directory = place.directory;
  // Listed first: the application cannot be asked what it holds, so a model that no list names
  // would stay there for ever.
  const std::string list = ReadTaModelList(*historyInfo_, place.listKey);
  if (!WriteList(place.listKey, list + kTaListSeparator + model.directory + model.name) ||
      model.Save("") != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("Save ca ivector model failed");
    WriteList(place.listKey, list);
    return ERROR_CODE_FAILED;
  }
  return TrimList(place.listKey, capacity) ? ERROR_CODE_SUCCESS : ERROR_CODE_FAILED;
}

std::string TemplateCAManager::NewestTemplateName() {
  return FileUtil::GetDirAndFileName(strategy_->GetModelPath(LEARN_MODEL_TYPE_TEMPLATE)).second;
}

std::optional<ModelList> TemplateCAManager::LoadCacheModels() {
  const std::string list = strategy_->GetModelPath(LEARN_MODEL_TYPE_CACHE);
  if (list.empty()) return std::nullopt;
  auto embeddings = zunCa_->XvectorLoadModel(list.substr(1), embeddingDim_);
  if (!CheckCacheModelNum(embeddings ? embeddings->size() : 0) || !embeddings) return std::nullopt;

  ModelList models;
  for (std::vector<float>& embedding : *embeddings) {
    auto model = std::make_shared<XvectorCaModel>();
    model->expectedDim = embeddingDim_;
    model->embedding = std::move(embedding);
    models.push_back(std::move(model));
  }
  return models;
}

// Unlisted whatever the application answers: scoring and promotion go by the list, and a discarded
// model must take part in neither. One that could not be removed is left behind in the application.
void TemplateCAManager::DeleteCacheModel() {
  if (!TrimList(TEMPLATE_CACHE_MODEL_PATH, 0)) WriteList(TEMPLATE_CACHE_MODEL_PATH, "");
}

// Goes by the history and not by the score strategy, which hides the lists that it has no use for.
bool TemplateCAManager::TrimList(const char* key, uint32_t count) {
  const std::vector<std::string> names =
      StringUtil::Split(ReadTaModelList(*historyInfo_, key), kTaListSeparator);
  if (names.size() <= count) return true;

  const std::span<const std::string> paths = names;
  if (!RemoveTaModelList(*zunCa_, ToList(paths.first(paths.size() - count)))) {
    ZUN_LOGE("Remove ca ivector model failed");
    return false;
  }
  WriteList(key, ToList(paths.last(count)));
  return true;
}

// A crash may leave a name without a model, which would hold up averaging and promotion.
void TemplateCAManager::DropAbsentModels(const char* key) {
  std::vector<std::string> names =
      StringUtil::Split(ReadTaModelList(*historyInfo_, key), kTaListSeparator);
  const auto isAbsent = [this](const std::string& name) {
    return zunCa_->IsAbsent(name, ALG_TYPE_XVECTOR, MODEL_TYPE_LEARN);
  };
  if (std::erase_if(names, isAbsent) > 0) WriteList(key, ToList(names));
}

bool TemplateCAManager::WriteList(const char* key, const std::string& list) {
  historyInfo_->UpdateAlgNode(AUTOLEARN_INFO, ALG_TYPE_XVECTOR,
                              {{key, list.empty() ? NOT_MEASURED : list}});
  // No statistic that could wait for the end of a batch: it goes with a change in the application.
  return historyInfo_->FlushNow();
}

}  // namespace Tonmerk::Zun
