#include "learning/templates/template_manager.h"

#include <utility>
#include <vector>

#include "config/constants.h"
#include "embedding/xvector/xvector_model.h"
#include "platform/log.h"
#include "utils/file_queue.h"
#include "utils/file_util.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::FileUtil;

constexpr char kLogTag[] = "ZUN TemplateManager";

}  // namespace

TemplateManager::TemplateManager(std::shared_ptr<ZunStateManager> stateManager)
    : ITemplateManager(std::move(stateManager), kLogTag) {}

std::string TemplateManager::DirOf(LearnModelType learnType) const {
  switch (learnType) {
    case LEARN_MODEL_TYPE_HIGH_ALG:
      return dataDir_ + Constants::IVECTOR_TEMPLATE_HIGH_ALG_DIR;
    case LEARN_MODEL_TYPE_HIGH_ASR:
      return dataDir_ + Constants::IVECTOR_TEMPLATE_HIGH_ASR_DIR;
    case LEARN_MODEL_TYPE_CACHE:
      return dataDir_ + Constants::IVECTOR_CACHE_TEMPLATE_DIR;
    default:
      return dataDir_ + Constants::IVECTOR_TEMPLATE_DIR;
  }
}

ErrorCode TemplateManager::PushModel(IModel& model, LearnModelType learnType, uint32_t capacity) {
  FileQueue queue;
  queue.InitQueue(DirOf(learnType), capacity);
  if (queue.Push(model.name, model)) return ERROR_CODE_SUCCESS;
  ZUN_LOGE("Push to template queue failed");
  return ERROR_CODE_FAILED;
}

std::string TemplateManager::NewestTemplateName() {
  const std::vector<std::string> paths = FileQueue::PathsIn(DirOf(LEARN_MODEL_TYPE_TEMPLATE));
  return paths.empty() ? std::string() : FileUtil::GetDirAndFileName(paths.back()).second;
}

std::optional<ModelList> TemplateManager::LoadCacheModels() {
  const std::vector<std::string> paths = FileQueue::PathsIn(DirOf(LEARN_MODEL_TYPE_CACHE));
  if (!CheckCacheModelNum(paths.size())) return std::nullopt;

  ModelList models;
  for (const std::string& path : paths) {
    auto model = std::make_shared<XvectorModel>();
    model->expectedDim = embeddingDim_;
    if (model->Load(path) != ERROR_CODE_SUCCESS) {
      ZUN_LOGE("Load model failed");
      return std::nullopt;
    }
    models.push_back(std::move(model));
  }
  return models;
}

void TemplateManager::DeleteCacheModel() { FileUtil::DeleteFiles(DirOf(LEARN_MODEL_TYPE_CACHE)); }

}  // namespace Tonmerk::Zun
