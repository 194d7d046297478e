#include "embedding/rvector/rvector_user_store.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "backend/tee/i_zun_ca.h"
#include "config/constants.h"
#include "config/zun_models_info_mgr.h"
#include "embedding/rvector/model_tree.h"
#include "embedding/xvector/xvector_model.h"
#include "platform/log.h"
#include "utils/file_util.h"
#include "utils/path_check.h"
#include "utils/replace_file.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::FileLock;
using Speech::Utils::FileUtil;
using Speech::Utils::IsSafePathComponent;

constexpr char kLogTag[] = "ZUN RvectorAlgComponent";

// Sends the removal, whatever comes of it.
bool RemoveTaModel(uint32_t index) {
  IZunCa* zunCa = ZunCaFactory::GetZunCa();
  if (zunCa == nullptr) ZUN_LOGE("Get zun ca instance failed");
  return zunCa != nullptr && zunCa->RemoveRvectorUser(index) == ERROR_CODE_SUCCESS;
}

// Erasing goes by id and by index, so a record that shares either would take another's models with
// it.
bool IsUnfinished(const UserModelInfo& record, const std::vector<UserModelInfo>& records) {
  return std::ranges::all_of(records, [&record](const UserModelInfo& other) {
    return other.models.empty() || (other.id != record.id && other.userId != record.userId);
  });
}

}  // namespace

RvectorUserStore::RvectorUserStore(AlgorithmConfig config, ConfigParser parser,
                                   TextDirParser textDirs, TaReader reader)
    : config_(std::move(config)),
      parser_(std::move(parser)),
      textDirs_(std::move(textDirs)),
      reader_(std::move(reader)),
      hold_(FileLock::Find(config_.dataDir + Constants::ZUN_DIR)) {}

ErrorCode RvectorUserStore::Init() {
  if (!config_.useSafeZone &&
      !FileUtil::CheckAndCreateDir(config_.dataDir + Constants::IVECTOR_ENROLL_MODEL_DIR)) {
    ZUN_LOGE("make algorithm dir failed");
    return ERROR_CODE_FAILED;
  }
  registry_ = ZunModelsInfoMgr::GetInst(config_.dataDir);
  if (!registry_) {
    // Mostly a registry that cannot be read or is damaged, and that the registry has named.
    ZUN_LOGE("get zun models info mgr failed");
    ZUN_LOGE("parse user models info failed");
    return ERROR_CODE_FAILED;
  }

  if (const ErrorCode result = FollowRegistry(); result != ERROR_CODE_SUCCESS) return result;
  const std::vector<UserModelInfo> records = registry_->GetModelsInfo();
  for (const UserModelInfo& record : records) {
    if (!IsUnfinished(record, records)) continue;
    ZUN_LOGW("erase unfinished user, index:%{public}u", record.id);
    // Nothing can be scored yet. Whatever the application kept, the index is cleared before reuse.
    Erase(record.userId, record.id, /*confirmed=*/false);
  }
  return config_.useSafeZone ? LoadTaModels() : ERROR_CODE_SUCCESS;
}

ErrorCode RvectorUserStore::Refresh() {
  const FileLock::Turn turn = FileLock::TakeTurn(hold_);
  return FollowRegistry();
}

bool RvectorUserStore::Read() {
  // The engine's look lets its own learning write, and what that writes is the users' learned
  // models, which a full load reads.
  std::optional<FileLock::Look> still;
  if (FileLock::Changes(hold_) != changesSeen_ && !still.emplace(FileLock::TryLook(hold_))) {
    ZUN_LOGW("a learning writes, the users are loaded anew later");
    return false;
  }
  if (FollowRegistry() != ERROR_CODE_SUCCESS) ZUN_LOGE("follow the other engines' users failed");
  return true;
}

ErrorCode RvectorUserStore::FollowRegistry() {
  if (const uint64_t changes = FileLock::Changes(hold_); changes != changesSeen_) {
    // Another engine has replaced models that the table holds, so every user is loaded anew.
    std::vector<std::string> userIds;
    for (const auto& [userId, user] : table_.GetUserModels()) userIds.push_back(userId);
    for (const std::string& userId : userIds) table_.DelUserModel(userId);
    changesSeen_ = changes;
  }
  const std::vector<UserModelInfo> records = registry_->GetModelsInfo();
  std::vector<std::string> gone;
  for (auto& [userId, user] : table_.GetUserModels()) {
    const auto record = std::ranges::find(records, userId, &UserModelInfo::userId);
    if (record == records.end()) {
      gone.push_back(userId);
    } else if (record->models.empty()) {
      user.models.clear();
    }
  }
  for (const std::string& userId : gone) table_.DelUserModel(userId);

  // A user whose models cannot be loaded costs nobody else theirs.
  ErrorCode result = ERROR_CODE_SUCCESS;
  for (const UserModelInfo& record : records) {
    if (table_.GetUserModel(record.userId) != nullptr) continue;
    UserModel* user = table_.CreateUserModel(record.userId, record.id);
    if (user == nullptr) {
      ZUN_LOGE("create user model failed");
    } else if (!LoadUser(record, *user)) {
      ZUN_LOGE("Load models failed");
      table_.DelUserModel(record.userId);
      result = ERROR_CODE_FAILED;
    }
  }
  return result;
}

bool RvectorUserStore::LoadUser(const UserModelInfo& record, UserModel& user) const {
  // Such a user gets no models, but keeps their index from being given out again.
  if (!IsSafePathComponent(record.userId)) {
    ZUN_LOGE("user id is invalid, index:%{public}u", record.id);
    return true;
  }
  return std::ranges::all_of(
      record.models, [&](const auto& byText) { return LoadModels(record, byText.first, user); });
}

bool RvectorUserStore::LoadModels(const UserModelInfo& record, const std::string& text,
                                  UserModel& user) const {
  const std::optional<XvectorModelConfig> modelConfig = parser_.GetXvectorModelConfig(text);
  if (!modelConfig) {
    ZUN_LOGE("read model config failed");
    return true;
  }
  const auto& names = record.models.at(text);
  for (const ModelType type : {MODEL_TYPE_ENROLL, MODEL_TYPE_LEARN}) {
    if (!names.contains(type)) {
      ZUN_LOGW("no models info, modelType:%{public}d", type);
      continue;
    }
    for (const std::string& name : names.at(type)) {
      auto model = ModelTree::CreateModel(config_.useSafeZone);
      if (!model) {
        ZUN_LOGE("failed to allocate model");
        return false;
      }
      Place(*model, record.userId, record.id, text, type);
      model->name = name;
      model->expectedDim = modelConfig->EmbeddingDim();
      // The trusted application loads all of its models at once.
      if (config_.useSafeZone ||
          (IsSafePathComponent(name) && model->Load("") == ERROR_CODE_SUCCESS)) {
        user.AddModel(type, std::move(model), text);
        continue;
      }
      ZUN_LOGE("Load model failed, mode type:%{public}d", type);
      if (type == MODEL_TYPE_ENROLL) return false;
    }
  }
  return true;
}

ErrorCode RvectorUserStore::LoadTaModels() const {
  const auto model = ModelTree::CreateModel(config_.useSafeZone);
  if (!model) {
    ZUN_LOGE("Model create failed");
    return ERROR_CODE_FAILED;
  }
  if (model->Load(Constants::SEC_RVECTOR_TA_MODEL_FILE) != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("Load model failed");
    return ERROR_CODE_FAILED;
  }
  return ERROR_CODE_SUCCESS;
}

void RvectorUserStore::Place(XvectorModel& model, const std::string& userId, uint32_t index,
                             const std::string& text, ModelType type) const {
  model.textType = ModelTree::IsIndependent(text) ? TEXT_TYPE_TI : TEXT_TYPE_TD;
  model.textIndex = ModelTree::TextSlot(textDirs_, text);
  model.userIndex = static_cast<int32_t>(index);
  if (config_.useSafeZone) return;

  const std::string textDir = ModelTree::TextTypeDir(textDirs_, text);
  model.directory =
      type == MODEL_TYPE_ENROLL
          ? ModelTree::EnrollDir(config_.dataDir, userId) + "/" + textDir
          : ModelTree::LearnDir(config_.dataDir, userId) + "/" + textDir + Constants::TEMPLATE_DIR;
}

// Whether the next Init would find every model of `enrollment`, and the user's others too.
bool RvectorUserStore::HasRoom(const std::string& userId, const Enrollment& enrollment) const {
  std::set<std::string> phrases;
  for (const auto& [text, model] : enrollment) phrases.insert(text);
  for (const UserModelInfo& record : registry_->GetModelsInfo()) {
    if (record.userId != userId) continue;
    for (const auto& [text, names] : record.models) phrases.insert(text);
  }
  phrases.erase(Constants::DEFAULT_TEXT);
  if (phrases.size() > ZunModelsInfoMgr::kMaxTexts) {
    ZUN_LOGE("too many wakeup phrases, count:%{public}zu", phrases.size());
    return false;
  }

  std::set<std::string> directories;
  for (const std::string& text : phrases) {
    std::string directory = ModelTree::TextTypeDir(textDirs_, text);
    FileUtil::RemoveDupSlashes(directory);
    directories.insert(std::move(directory));
  }
  if (directories.size() == phrases.size()) return true;
  ZUN_LOGE("wakeup phrases share a directory");
  return false;
}

ErrorCode RvectorUserStore::AddUser(const std::string& userId, const Enrollment& enrollment,
                                    bool& unread) {
  if (const ErrorCode result = FollowRegistry(); result != ERROR_CODE_SUCCESS) return result;
  if (!HasRoom(userId, enrollment)) return ERROR_CODE_CONFIG_INVALID;
  UserModel* user = IsSafePathComponent(userId)
                        ? table_.CreateUserModel(userId, Speech::Utils::ID_ALLOCATOR_NO_ID)
                        : nullptr;
  if (user == nullptr) {
    ZUN_LOGE("create user model failed");
    return ERROR_CODE_FAILED;
  }
  const uint32_t index = user->id;
  const auto reserve = [&] {
    registry_->AddUserNode(userId, index);
    // Behind a broken record, or the tenth, the user would never be loaded again.
    const std::vector<UserModelInfo> records = registry_->GetModelsInfo();
    return std::ranges::find(records, userId, &UserModelInfo::userId) != records.end();
  };
  if (!registry_->Commit(reserve)) {
    table_.DelUserModel(userId);
    return ERROR_CODE_FAILED;
  }
  // The trusted application outlives the data directory, so the index may have had an owner whom
  // the registry never knew. What was learned of them would count for the newcomer.
  if (config_.useSafeZone && !RemoveTaUser(index)) {
    Erase(userId, index, /*confirmed=*/false);
    return ERROR_CODE_FAILED;
  }

  const ErrorCode result = SaveEnrollment(userId, *user, enrollment, unread);
  if (result != ERROR_CODE_SUCCESS) Erase(userId, index, /*confirmed=*/false);
  return result;
}

ErrorCode RvectorUserStore::ReEnrollUser(const std::string& userId, const Enrollment& enrollment,
                                         bool& unread) {
  if (const ErrorCode result = FollowRegistry(); result != ERROR_CODE_SUCCESS) return result;
  UserModel* user = table_.GetUserModel(userId);
  if (user == nullptr || user->models.empty()) {
    ZUN_LOGE("current user model is nullptr");
    return ERROR_CODE_FAILED;
  }
  if (!HasRoom(userId, enrollment)) return ERROR_CODE_CONFIG_INVALID;
  const ErrorCode result = SaveEnrollment(userId, *user, enrollment, unread);
  // Even a save that failed may have replaced some of the models, and this table holds what it did.
  // The other engines' tables are loaded anew: the registry does not show the change, since the new
  // models have the names and the places of the old ones.
  changesSeen_ = FileLock::NoteChange(hold_);
  return result;
}

// A model that replaces another counts as soon as it is saved. Those of texts that are new to the
// user count all together, once the registry lists them.
ErrorCode RvectorUserStore::SaveEnrollment(const std::string& userId, UserModel& user,
                                           const Enrollment& enrollment, bool& unread) {
  Enrollment added;
  for (const auto& [text, model] : enrollment) {
    Place(*model, userId, user.id, text, MODEL_TYPE_ENROLL);
    model->name = Constants::ENROLL_MODEL_NAME;
    if (!config_.useSafeZone && !MakeUserEnrollModelDir(model->directory)) {
      ZUN_LOGE("make user enroll model dir failed");
      return ERROR_CODE_FAILED;
    }
    const ErrorCode result =
        config_.useSafeZone ? SaveInTa(user, text, *model, unread) : model->Save("");
    if (result != ERROR_CODE_SUCCESS) {
      // The models of the texts before it have been stored.
      unread = unread && text == enrollment.begin()->first;
      ZUN_LOGE("model save failed");
      ZUN_LOGE("save enroll model failed");
      return result;
    }
    if (user.HasModels(MODEL_TYPE_ENROLL, text)) {
      user.GetModelInfo(MODEL_TYPE_ENROLL, text)->models = {model};
    } else {
      added.emplace(text, model);
    }
  }

  const auto list = [&](const Enrollment::value_type& entry) {
    return registry_->AddOneModel(userId, user.id, entry.second->name, entry.first,
                                  MODEL_TYPE_ENROLL);
  };
  if (!added.empty() && !registry_->Commit([&] { return std::ranges::all_of(added, list); })) {
    return ERROR_CODE_FAILED;
  }
  for (const auto& [text, model] : added) user.AddModel(MODEL_TYPE_ENROLL, model, text);
  return ERROR_CODE_SUCCESS;
}

// Only a score tells a user's new model from the previous one there: the score that the new model
// gives its own embedding. The save is read back whatever it answered, as it may fail and be
// carried out all the same.
ErrorCode RvectorUserStore::SaveInTa(UserModel& user, const std::string& text, XvectorModel& model,
                                     bool& unread) const {
  const TaReading<float> before =
      reader_.enrolled ? reader_.enrolled(user.id, text, model) : TaReading<float>();
  if (!before) {
    ZUN_LOGE("read the enrolment before the save failed, index:%{public}u", user.id);
    unread = true;
    return ERROR_CODE_FAILED;
  }
  ErrorCode result = model.Save("");
  const std::optional<float> own = reader_.own ? reader_.own(text, model) : std::nullopt;
  const auto saveAgain = [&] {
    result = model.Save("");
    return result == ERROR_CODE_SUCCESS;
  };
  const auto readBack = [&] {
    return ReadScoredSaveBack([&] { return reader_.enrolled(user.id, text, model); }, own, *before);
  };
  switch (JudgeSaveOrSendAgain(result == ERROR_CODE_SUCCESS, saveAgain, readBack)) {
    case TaSaveVerdict::kDone:
      return ERROR_CODE_SUCCESS;
    case TaSaveVerdict::kUndone:
      break;
    case TaSaveVerdict::kInDoubt:
      // A user who stays listed is then scored by nothing.
      if (!RemoveTaUser(user.id)) ZUN_LOGE("remove the unconfirmed user failed");
      break;
  }
  ZUN_LOGE("the trusted application does not hold the saved model, index:%{public}u", user.id);
  return result != ERROR_CODE_SUCCESS ? result : ERROR_CODE_FAILED;
}

bool RvectorUserStore::RemoveTaUser(uint32_t index) const {
  if (!RemoveTaModel(index)) return false;
  const TaReading<size_t> after = reader_.models ? reader_.models(index) : TaReading<size_t>();
  const std::optional<TaHolding> holding = ReadBack(TaChange::kRemoval, after);
  if (holding == TaHolding::kNeither) return true;
  ZUN_LOGE("the removal of the user is %{public}s, index:%{public}u",
           holding ? "not carried out" : "unconfirmed", index);
  return false;
}

// The new directories are synced up to the engine's own: a registry that survives a power cut must
// not list a file that does not.
bool RvectorUserStore::MakeUserEnrollModelDir(const std::string& dir) const {
  std::string root = config_.dataDir + Constants::ZUN_DIR;
  std::string path = dir;
  FileUtil::RemoveDupSlashes(root);
  FileUtil::RemoveDupSlashes(path);
  bool made = FileUtil::CreateRecursiveDir(path);
  while (made && path.size() > root.size()) {
    path = FileUtil::GetParentDirName(path);
    made = Speech::Utils::SyncDirectory(path);
  }
  if (made) {
    ZUN_LOGI("make user enroll model dir ok");
  } else {
    ZUN_LOGE("make user enroll model dir fail");
  }
  return made;
}

bool RvectorUserStore::RemoveUser(const std::string& userId) {
  // Should somebody else's models fail to load, this user can be removed all the same.
  FollowRegistry();
  UserModel* user = table_.GetUserModel(userId);
  if (user == nullptr) {
    ZUN_LOGE("get user model failed");
    EraseUnlisted(userId);
    return false;
  }
  const uint32_t index = user->id;
  const auto withdrawModels = [&] {
    if (!registry_->RemoveUserNode(userId, index)) return false;
    registry_->AddUserNode(userId, index);
    return true;
  };
  if (!registry_->Commit(withdrawModels)) return false;
  user->models.clear();
  return Erase(userId, index);
}

// For a user of the table whom the registry lists without models.
bool RvectorUserStore::Erase(const std::string& userId, uint32_t index, bool confirmed) {
  const bool removed = !config_.useSafeZone || RemoveTaUser(index);
  // Learning keeps its recordings in files, wherever the models are.
  const bool erased = IsSafePathComponent(userId) && (removed || !confirmed) &&
                      FileUtil::DeleteIfPresent(ModelTree::EnrollDir(config_.dataDir, userId)) &&
                      FileUtil::DeleteIfPresent(ModelTree::LearnDir(config_.dataDir, userId)) &&
                      registry_->Commit([&] { return registry_->RemoveUserNode(userId, index); });
  if (erased) {
    table_.DelUserModel(userId);
  } else {
    ZUN_LOGE("erase user failed, index:%{public}u", index);
  }
  return erased;
}

// A registry that was damaged and set aside, or lost its last change, no longer lists the user. Its
// voice must go all the same.
void RvectorUserStore::EraseUnlisted(const std::string& userId) {
  if (!IsSafePathComponent(userId)) return;
  FileUtil::DeleteIfPresent(ModelTree::EnrollDir(config_.dataDir, userId));
  FileUtil::DeleteIfPresent(ModelTree::LearnDir(config_.dataDir, userId));
  if (!config_.useSafeZone) return;
  // The trusted application knows users by index alone. An index that the registry gives nobody
  // holds a voice that no one can be verified as, and that the next user of it would replace.
  std::set<uint32_t> listed;
  for (const UserModelInfo& record : registry_->GetModelsInfo()) listed.insert(record.id);
  for (const auto& [id, user] : table_.GetUserModels()) listed.insert(user.id);
  for (uint32_t index = 1; index <= MAX_USER_NUM; ++index) {
    if (!listed.contains(index)) RemoveTaModel(index);
  }
}

}  // namespace Tonmerk::Zun
