// The file:
//
//   {"ZunModelsInfo": [{"Id": 1, "UserId": "...",
//                       "Type0": [{"Text": "TuvoTuvo", MODELS}],   text-dependent
//                       "Type1": {MODELS}}]}                       text-independent
//
// where MODELS is "EnrollModelInfo": [names], "LearnModelInfo": [names], "LearnModelCount": 0.

#include "config/zun_models_info_mgr.h"

#include <algorithm>
#include <optional>

#include "config/constants.h"
#include "config/instance_table.h"
#include "config/json_access.h"
#include "platform/log.h"
#include "utils/make_shared.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN ZunModelsInfoMgr";

constexpr char kUsers[] = "ZunModelsInfo";
constexpr char kId[] = "Id";
constexpr char kUserId[] = "UserId";
constexpr char kTextDependent[] = "Type0";
constexpr char kTextIndependent[] = "Type1";
constexpr char kText[] = "Text";
constexpr char kEnrollModels[] = "EnrollModelInfo";
constexpr char kLearnModels[] = "LearnModelInfo";
constexpr char kLearnCount[] = "LearnModelCount";

// How much GetModelsInfo reports.
constexpr Json::ArrayIndex kMaxUsers = 10;
constexpr size_t kMaxEnrollModels = 1;
constexpr size_t kMaxLearnModels = 10;

using Index = std::optional<Json::ArrayIndex>;

std::string RegistryPath(const std::string& dataDir) {
  return dataDir + Constants::ZUN_DIR + Constants::MODELS_INFO_FILE_NAME;
}

bool IsValid(ModelType type) { return type == MODEL_TYPE_ENROLL || type == MODEL_TYPE_LEARN; }
const char* ListKey(ModelType type) {
  return type == MODEL_TYPE_ENROLL ? kEnrollModels : kLearnModels;
}
bool IsIndependent(const std::string& text) { return text == Constants::DEFAULT_TEXT; }

// The array `key` of `node`. Anything else reads as null, which has no elements.
const Json::Value& ArrayOf(const Json::Value& node, const char* key) {
  const Json::Value& member = MemberOf(node, key);
  return member.isArray() ? member : Json::Value::nullSingleton();
}

bool HasIds(const Json::Value& user) {
  return FindMember(user, kId) != nullptr && FindMember(user, kUserId) != nullptr;
}

bool HasUsableIds(const Json::Value& user) {
  return user[kId].isUInt() && (user[kUserId].isString() || user[kUserId].isNumeric());
}

Index SearchUser(const Json::Value& root, const std::string& userId, uint32_t id) {
  const Json::Value& users = ArrayOf(root, kUsers);
  for (Json::ArrayIndex i = 0; i < users.size(); ++i) {
    const Json::Value& user = users[i];
    if (!HasIds(user)) {
      ZUN_LOGE("no user id");
    } else if (HasUsableIds(user) && user[kId].asUInt() == id && TextOf(user[kUserId]) == userId) {
      return i;
    }
  }
  return std::nullopt;
}

// `Value` is Json::Value, const or not, here and below.
template <typename Value>
Value* FindUser(Value& root, const std::string& userId, uint32_t id) {
  if (FindMember(root, kUsers) == nullptr) ZUN_LOGI("no zun models info");
  if (const Index index = SearchUser(root, userId, id)) return &root[kUsers][*index];
  ZUN_LOGW("can not find user, idx: %{public}d", -1);
  return nullptr;
}

// The object that holds a user's models of `text`, or nullptr.
template <typename Value>
Value* FindModels(Value& user, const std::string& text) {
  if (IsIndependent(text)) {
    return MemberOf(user, kTextIndependent).isObject() ? &user[kTextIndependent] : nullptr;
  }
  const Json::Value& entries = ArrayOf(user, kTextDependent);
  for (Json::ArrayIndex i = 0; i < entries.size(); ++i) {
    const Json::Value* entryText = FindMember(entries[i], kText);
    if (entryText == nullptr) {
      ZUN_LOGE("no text in td model info");
    } else if (TextOf(*entryText) == text) {
      return &user[kTextDependent][i];
    }
  }
  return nullptr;
}

// As FindUser, for the operations that go on to a list of the kind `type`.
template <typename Value>
Value* FindUserForList(Value& root, const std::string& userId, uint32_t id, ModelType type) {
  Value* user = IsValid(type) ? FindUser(root, userId, id) : nullptr;
  if (user == nullptr) ZUN_LOGE("input params are invalid, modelType:%{public}d", type);
  return user;
}

// Whether the user has any models of the sort that `text` belongs to.
bool CheckHasModels(const Json::Value& user, const std::string& text) {
  if (IsIndependent(text) && !user[kTextIndependent].isObject()) {
    ZUN_LOGE("no ti model");
    return false;
  }
  if (!IsIndependent(text) && !user[kTextDependent].isArray()) {
    ZUN_LOGE("no td model");
    return false;
  }
  return true;
}

std::vector<std::string> NamesOf(const Json::Value& list) {
  std::vector<std::string> names;
  for (const Json::Value& name : list) {
    if (name.isString()) names.push_back(name.asString());
  }
  return names;
}

bool RemoveName(Json::Value& list, const std::string& name) {
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    if (list[i] == name) return list.removeIndex(i, nullptr);
  }
  ZUN_LOGE("can not find model name");
  return false;
}

void ReportModels(const Json::Value& models, const std::string& text, UserModelInfo& info) {
  for (const ModelType type : {MODEL_TYPE_ENROLL, MODEL_TYPE_LEARN}) {
    std::vector<std::string> names = NamesOf(ArrayOf(models, ListKey(type)));
    const size_t limit = type == MODEL_TYPE_ENROLL ? kMaxEnrollModels : kMaxLearnModels;
    names.resize(std::min(names.size(), limit));
    for (std::string& name : names) info.models[text][type].push_back(std::move(name));
  }
}

UserModelInfo ReportUser(const Json::Value& user) {
  UserModelInfo info{.id = user[kId].asUInt(), .userId = TextOf(user[kUserId])};
  const Json::Value& entries = ArrayOf(user, kTextDependent);
  for (Json::ArrayIndex i = 0; i < std::min(entries.size(), ZunModelsInfoMgr::kMaxTexts); ++i) {
    if (const Json::Value* text = FindMember(entries[i], kText)) {
      ReportModels(entries[i], TextOf(*text), info);
    } else {
      ZUN_LOGW("no text in dependent models");
    }
  }
  ReportModels(user[kTextIndependent], Constants::DEFAULT_TEXT, info);
  return info;
}

}  // namespace

std::shared_ptr<ZunModelsInfoMgr> ZunModelsInfoMgr::GetInst(const std::string& dataDir) {
  if (dataDir.empty()) return nullptr;
  const std::string path = RegistryPath(dataDir);
  std::shared_ptr<ZunModelsInfoMgr> registry =
      InstanceTable<ZunModelsInfoMgr>::Instance().Get(path, [&path] {
        const auto created = MakeSharedNoThrow<ZunModelsInfoMgr>(path);
        // An unread registry would pass for an empty one, and its users' indexes be given out
        // again.
        return created && created->Load() ? created : nullptr;
      });
  if (!registry) ZUN_LOGE("can not create json zun models info file");
  return registry;
}

void ZunModelsInfoMgr::ReleaseSelf(const std::string& dataDir) {
  InstanceTable<ZunModelsInfoMgr>::Instance().Release(RegistryPath(dataDir));
}

ZunModelsInfoMgr::ZunModelsInfoMgr(std::string filePath)
    : document_(std::move(filePath), JsonDocument::Kind::kRegistry) {}

bool ZunModelsInfoMgr::Load() {
  const JsonDocument::LoadResult result = document_.Load();
  if (result == JsonDocument::LoadResult::kUnreadable) {
    ZUN_LOGE("Open file failed");
    return false;
  }
  if (result == JsonDocument::LoadResult::kDamaged) {
    // Read as empty, it would give the users' indexes out again and forget their models.
    ZUN_LOGE("Parse file failed: %{public}s: %{public}s", document_.Path(), document_.Damage());
    return false;
  }
  if (result != JsonDocument::LoadResult::kCreated) ZUN_LOGI("Load file succ");
  return true;
}

bool ZunModelsInfoMgr::Flush() {
  if (document_.Flush()) return true;
  ZUN_LOGE("Write file failed");
  return false;
}

bool ZunModelsInfoMgr::Commit(const std::function<bool()>& changes) {
  return document_.Commit([&](Json::Value& /*root*/) { return changes() && Flush(); });
}

void ZunModelsInfoMgr::AddUserNode(const std::string& userId, uint32_t id) {
  const auto root = document_.Edit();
  if (SearchUser(*root, userId, id)) {
    ZUN_LOGI("already exist");
    return;
  }
  Json::Value user;
  user[kId] = id;
  user[kUserId] = userId;
  EnsureMember(*root, kUsers, Json::arrayValue).append(std::move(user));
}

bool ZunModelsInfoMgr::RemoveUserNode(const std::string& userId, uint32_t id) {
  const auto root = document_.Edit();
  if (FindUser(*root, userId, id) == nullptr) {
    ZUN_LOGE("can not find user");
    return false;
  }
  return (*root)[kUsers].removeIndex(*SearchUser(*root, userId, id), nullptr);
}

bool ZunModelsInfoMgr::AddOneModel(const std::string& userId, uint32_t id,
                                   const std::string& modelName, const std::string& text,
                                   ModelType type) {
  if (!IsValid(type)) {
    ZUN_LOGE("modelType:%{public}d is invalid or model is nullptr", type);
    return false;
  }
  const auto root = document_.Edit();
  Json::Value* user = FindUser(*root, userId, id);
  if (user == nullptr) return false;
  Json::Value* models =
      IsIndependent(text) ? &EnsureMember(*user, kTextIndependent) : FindModels(*user, text);
  if (models == nullptr) {
    models = &EnsureMember(*user, kTextDependent, Json::arrayValue).append(Json::Value());
    (*models)[kText] = text;
  }
  EnsureMember(*models, ListKey(type), Json::arrayValue).append(modelName);
  return true;
}

bool ZunModelsInfoMgr::RemoveOneModel(const std::string& userId, uint32_t id,
                                      const std::string& text, const std::string& modelName,
                                      ModelType type) {
  const auto root = document_.Edit();
  Json::Value* user = FindUserForList(*root, userId, id, type);
  if (user == nullptr || !CheckHasModels(*user, text)) return false;
  Json::Value* models = FindModels(*user, text);
  if (models == nullptr) {
    ZUN_LOGE("no text td model");
  } else if (MemberOf(*models, ListKey(type)).isArray()) {
    return RemoveName((*models)[ListKey(type)], modelName);
  } else if (IsIndependent(text)) {
    ZUN_LOGE("no (%{public}d) type ti model", type);
  } else {
    ZUN_LOGE("no (%{public}d) type td model", type);
  }
  return false;
}

bool ZunModelsInfoMgr::RemoveAllLearnModels(const std::string& userId, uint32_t id,
                                            const std::string& text) {
  const auto root = document_.Edit();
  Json::Value* user = FindUser(*root, userId, id);
  if (user == nullptr) return false;
  if (Json::Value* models = FindModels(*user, text)) {
    models->removeMember(kLearnModels);
  } else if (!IsIndependent(text)) {
    ZUN_LOGW("no td model");
    return false;
  }
  return true;
}

std::vector<std::string> ZunModelsInfoMgr::GetModelNameList(const std::string& userId, uint32_t id,
                                                            const std::string& text,
                                                            ModelType type) const {
  const auto root = document_.Read();
  const Json::Value* user = FindUserForList(*root, userId, id, type);
  if (user == nullptr || !CheckHasModels(*user, text)) return {};
  const Json::Value* models = FindModels(*user, text);
  if (models == nullptr) {
    ZUN_LOGW("no text td model, i:%{public}d", -1);
  } else if (const Json::Value& list = MemberOf(*models, ListKey(type)); list.isArray()) {
    return NamesOf(list);
  } else if (IsIndependent(text)) {
    ZUN_LOGW("no ti model, mode type:%{public}d", type);
  } else {
    ZUN_LOGW("no (%{public}d) type td model", type);
  }
  return {};
}

uint32_t ZunModelsInfoMgr::GetLearnModelCnt(const std::string& userId, uint32_t id,
                                            const std::string& text) const {
  const auto root = document_.Read();
  const Json::Value* user = FindUser(*root, userId, id);
  if (user == nullptr) return 0;
  if (const Json::Value* models = FindModels(*user, text)) {
    const Json::Value& count = (*models)[kLearnCount];
    return count.isUInt() ? count.asUInt() : 0;
  }
  if (IsIndependent(text)) {
    ZUN_LOGW("no ti model");
  } else {
    ZUN_LOGW("no td model");
  }
  return 0;
}

bool ZunModelsInfoMgr::SetLearnModelCnt(const std::string& userId, uint32_t id,
                                        const std::string& text, uint32_t count) {
  const auto root = document_.Edit();
  Json::Value* user = FindUser(*root, userId, id);
  if (user == nullptr) return false;
  Json::Value* models =
      IsIndependent(text) ? &EnsureMember(*user, kTextIndependent) : FindModels(*user, text);
  if (models == nullptr) {
    ZUN_LOGW("no td model");
    return false;
  }
  (*models)[kLearnCount] = count;
  return true;
}

std::vector<UserModelInfo> ZunModelsInfoMgr::GetModelsInfo() const {
  const auto root = document_.Read();
  if (FindMember(*root, kUsers) == nullptr) ZUN_LOGI("no zun models info");
  const Json::Value& users = ArrayOf(*root, kUsers);
  std::vector<UserModelInfo> infos;
  for (Json::ArrayIndex i = 0; i < std::min(users.size(), kMaxUsers); ++i) {
    if (!HasIds(users[i])) {
      ZUN_LOGE("no zun user id info");
      break;
    }
    if (HasUsableIds(users[i])) infos.push_back(ReportUser(users[i]));
  }
  return infos;
}

}  // namespace Tonmerk::Zun
