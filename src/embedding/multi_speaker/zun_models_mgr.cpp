/*
 * Keeps a map of loaded models in step with the stored models and with the document that lists the
 * speakers. Init fills the map from the document and sets the options that the other methods read,
 * so it comes first. SaveModel stores the model, asks `confirm`, lists the model and only then
 * changes the map; RemoveSpeaker removes the models, then the listing, then the map entry. Where
 * either fails for a speaker who is still listed, LoadSpeaker loads again what storage holds. The
 * public methods of a store lock its mutex, which is not recursive, and the private ones rely on
 * the caller holding it.
 */
#include "embedding/multi_speaker/zun_models_mgr.h"

#include <algorithm>
#include <utility>

#include "algorithm/algorithm_factory.h"
#include "backend/tee/i_zun_ca.h"
#include "config/constants.h"
#include "config/instance_table.h"
#include "embedding/xvector/xvector_model.h"
#include "platform/log.h"
#include "utils/file_util.h"
#include "utils/make_shared.h"
#include "utils/replace_file.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::FileUtil;

constexpr char kLogTag[] = "ZUN ZunModelsMgr";
constexpr char kComponentLogTag[] = "ZUN RvectorMSAlgComponent";

// For a model directory E/ann/td this syncs E/ann, E and the parent of E, which hold the entries
// for td, ann and E. The first sync that fails ends the walk and fails the whole call.
bool MakeSpeakerEnrollModelDir(const std::string& enrollDir, const std::string& modelDir) {
  // A synced model is only as safe from a power cut as the directories that lead to it.
  const std::string parents[] = {FileUtil::GetParentDirName(modelDir), enrollDir,
                                 FileUtil::GetParentDirName(enrollDir)};
  if (FileUtil::CreateRecursiveDir(modelDir) &&
      std::ranges::all_of(parents, Speech::Utils::SyncDirectory)) {
    ZUN_LOG(kInfo, kComponentLogTag, "make speaker enroll model dir ok");
    return true;
  }
  ZUN_LOG(kError, kComponentLogTag, "make speaker enroll model dir fail");
  return false;
}

bool RemoveTaModel(const std::string& modelId) {
  const ModelCommInfo speaker{.algType = ALG_TYPE_RVECTOR_MS, .modelId = ToTaModelId(modelId)};
  // An id that does not survive the conversion there and back could share its converted form with
  // another speaker, so no removal is sent for it.
  if (FromTaModelId(speaker.modelId) != modelId) {
    ZUN_LOG(kError, kComponentLogTag, "model id is invalid");
    return true;  // Nothing can have been stored under it.
  }
  IZunCa* const zunCa = ZunCaFactory::GetZunCa();
  // Nothing was removed, so false keeps the speaker listed in RemoveSpeaker and the removal can be
  // tried again.
  if (zunCa == nullptr) {
    ZUN_LOG(kError, kComponentLogTag, "Get zun ca instance failed");
    return false;
  }
  return zunCa->RemoveRvectorMsModel(Constants::ENROLL_MODEL_NAME, speaker) == ERROR_CODE_SUCCESS;
}

}  // namespace

std::shared_ptr<ZunModelsMgr> ZunModelsMgr::GetInst(const std::string& dataDir) {
  if (dataDir.empty()) {
    ZUN_LOGE("data path is empty");
    return nullptr;
  }
  const std::string path = dataDir + Constants::ZUN_DIR + Constants::MODELS_INFO_FILE_NAME;
  auto& table = InstanceTable<ZunModelsMgr>::Instance();
  // The store comes back without its document loaded; the caller still has to run Init.
  auto store = table.Get(path, [&path] { return MakeSharedNoThrow<ZunModelsMgr>(path); });
  // The table gives up its hold at once, so that the engines' own pointers decide how long the
  // store lives.
  table.Release(path);
  if (!store) ZUN_LOGE("create models mgr instance failed");
  return store;
}

ZunModelsMgr::ZunModelsMgr(std::string filePath) : document_(std::move(filePath)) {}

bool ZunModelsMgr::Init(const ZunModelsMgrOpts& opts) {
  const std::scoped_lock lock(mutex_);
  if (!document_.Load()) {
    ZUN_LOGE("zun model file is nullptr");
    return false;
  }
  // Set before the loop, because LoadModel and ModelDir read the options. A later Init on a shared
  // store replaces them for every engine that holds it.
  opts_ = opts;
  modelIdMap_.clear();
  for (const std::string& modelId : document_.ModelIds()) LoadSpeaker(modelId);
  ZUN_LOGI("init cmpl");
  return true;
}

// Replaces the speaker's models as a whole by those that load now. A speaker whose models all fail
// keeps an empty entry, which still counts in modelIdMap_.size(). If the document has no usable
// entry, the map is left as it was.
void ZunModelsMgr::LoadSpeaker(const std::string& modelId) {
  const std::optional<SpeakerDocument::Speaker> speaker = document_.Read(modelId);
  if (!speaker) return;
  Models models;
  for (const Entry& entry : speaker->entries) {
    if (auto model = LoadModel(modelId, speaker->id, entry)) models[entry] = std::move(model);
  }
  modelIdMap_[modelId] = std::move(models);
}

std::shared_ptr<IModel> ZunModelsMgr::LoadModel(const std::string& modelId, uint32_t id,
                                                const Entry& entry) const {
  auto model = std::dynamic_pointer_cast<XvectorModel>(
      AlgorithmFactory::CreateModel(ALG_TYPE_RVECTOR_MS, opts_.isInTa));
  if (!model) {
    ZUN_LOGE("alloc model failed");
    ZUN_LOGE("create model failed");
    return nullptr;
  }
  // Load is handed none of these fields, so they are filled in before it runs.
  model->name = entry.name;
  model->directory = ModelDir(modelId, entry);
  model->expectedDim = opts_.dim;
  model->modelType = entry.type;
  model->id = id;
  model->modelId = modelId;
  if (model->Load("") == ERROR_CODE_SUCCESS) return model;
  ZUN_LOGE("model load failed");
  return nullptr;
}

// With the text "Default" an enrolled model of ann lies in enrollDir/ann/ti, with any other text
// in enrollDir/ann/td. In the trusted application the path is empty for every entry, and
// SaveModelToMem relies on that to treat all models of a speaker as one.
std::string ZunModelsMgr::ModelDir(const std::string& modelId, const Entry& entry) const {
  if (opts_.isInTa) return {};
  return (entry.type == LEARN_MODEL_TYPE_ENROLL ? opts_.enrollDir : opts_.learnDir) + "/" +
         modelId + (entry.text == Constants::DEFAULT_TEXT ? "/ti" : "/td");
}

ErrorCode ZunModelsMgr::SaveModel(const std::string& text, const std::shared_ptr<IModel>& model,
                                  const std::function<bool(bool stored)>& confirm) {
  const std::scoped_lock lock(mutex_);
  // With maxModelIdNum = 1 and ann in the map, 1 >= 1 refuses ann as well, so enrolling her again
  // takes a removal first.
  if (text.empty() || model->name.empty() || modelIdMap_.size() >= opts_.maxModelIdNum) {
    ZUN_LOGE("invalid params, %{public}lu", modelIdMap_.size());
    return ERROR_CODE_FAILED;
  }
  const Entry entry{text, LEARN_MODEL_TYPE_ENROLL, model->name};
  const bool stored = StoreModel(*model, entry);
  // The answer of `confirm` overrides that of the store: a save that reported failure is still
  // listed if the model can be read back, and a reported success is not listed if it cannot. Add
  // runs last, so the document never names a model before it has been stored.
  if ((confirm ? confirm(stored) : stored) && document_.Add(model->modelId, model->id, entry)) {
    SaveModelToMem(model, entry);
    return ERROR_CODE_SUCCESS;
  }
  if (document_.Contains(model->modelId)) {
    // A save can fail with the new model already in place. Score what a restart would find.
    LoadSpeaker(model->modelId);
  } else if (!confirm) {
    // An unlisted speaker has no earlier model worth keeping, so everything under the id goes.
    // With `confirm` this is left to the caller.
    RemoveModels(model->modelId);
  }
  return ERROR_CODE_FAILED;
}

bool ZunModelsMgr::StoreModel(IModel& model, const Entry& entry) const {
  model.modelType = entry.type;
  model.directory = ModelDir(model.modelId, entry);
  if (!opts_.isInTa && !MakeSpeakerEnrollModelDir(opts_.enrollDir, model.directory)) return false;
  if (model.Save("") == ERROR_CODE_SUCCESS) return true;
  ZUN_LOGE("model save failed");
  return false;
}

void ZunModelsMgr::SaveModelToMem(const std::shared_ptr<IModel>& model, const Entry& entry) {
  // All wake-up texts share one directory, and in the trusted application a speaker has one model.
  Models& models = modelIdMap_[model->modelId];
  // Saving "Hi" after "Hello" drops the "Hello" entry, as both lie in td, while a "Default" entry
  // in ti stays. The old file is deleted only under a different name; under the same name it is
  // the file that Save has just written.
  std::erase_if(models, [&model](const auto& stored) {
    const IModel& old = *stored.second;
    if (old.directory != model->directory) return false;
    if (!old.isInTa && old.name != model->name) FileUtil::DeleteFile(old.GetModelName(""));
    return true;
  });
  models[entry] = model;
}

bool ZunModelsMgr::RemoveSpeaker(const std::string& modelId,
                                 const std::function<TaReading<float>()>& readBack) {
  const std::scoped_lock lock(mutex_);
  // The listing is struck off only after the models are gone. The other order could leave models
  // behind that no document mentions.
  if (!RemoveModels(modelId, readBack) || !document_.Remove(modelId)) {
    // Still listed, and scored only by the models that are left.
    LoadSpeaker(modelId);
    return false;
  }
  // Not a failure: a listed speaker without a usable entry never got into the map.
  if (modelIdMap_.erase(modelId) == 0) ZUN_LOGE("model id not exist in mem");
  return true;
}

bool ZunModelsMgr::ForgetRefusedSpeaker(const std::string& modelId,
                                        const std::function<TaReading<float>()>& readBack) {
  const std::scoped_lock lock(mutex_);
  const bool removed = RemoveModels(modelId, readBack);
  modelIdMap_.erase(modelId);
  // Remove stands first so that it runs even when the models could not be removed.
  return document_.Remove(modelId) && removed;
}

bool ZunModelsMgr::ClearSpeaker(const std::string& modelId,
                                const std::function<TaReading<float>()>& readBack) const {
  const std::scoped_lock lock(mutex_);
  // The map and the document stay as they are, so the speaker keeps their place.
  return RemoveModels(modelId, readBack);
}

bool ZunModelsMgr::RemoveModels(const std::string& modelId,
                                const std::function<TaReading<float>()>& readBack) const {
  // The learned models go first, and if that fails the enrolled ones are not touched. `modelId`
  // becomes part of a path that is deleted, hence the demand for a valid one.
  const bool removed = opts_.isInTa
                           ? RemoveTaModel(modelId)
                           : FileUtil::DeleteIfPresent(opts_.learnDir + "/" + modelId) &&
                                 FileUtil::DeleteIfPresent(opts_.enrollDir + "/" + modelId);
  // `readBack` is asked only after a removal that reported success, and anything but kNeither
  // counts as failure.
  return removed && (!readBack || ReadBack(TaChange::kRemoval, readBack()) == TaHolding::kNeither);
}

ModelList ZunModelsMgr::GetAllModelIdModels() const {
  const std::scoped_lock lock(mutex_);
  ModelList all;
  all.reserve(modelIdMap_.size());
  for (const auto& [modelId, models] : modelIdMap_) {
    // The list shares ownership, so a model in it outlives its replacement or removal in the map.
    // Speakers with no loaded model add nothing.
    for (const auto& [entry, model] : models) all.push_back(model);
  }
  return all;
}

bool ZunModelsMgr::IsModelIdNumExceed() const {
  const std::scoped_lock lock(mutex_);
  // The answer can be outdated once the lock is released, so SaveModel makes the same test again
  // under its own lock.
  return modelIdMap_.size() >= opts_.maxModelIdNum;
}

}  // namespace Tonmerk::Zun
