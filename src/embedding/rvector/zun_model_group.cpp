#include "embedding/rvector/zun_model_group.h"

#include <utility>

#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::ID_ALLOCATOR_NO_ID;

constexpr char kLogTag[] = "ZUN ModelGroup";

bool IsValid(ModelType type) { return type == MODEL_TYPE_ENROLL || type == MODEL_TYPE_LEARN; }

}  // namespace

void UserModel::AddModel(ModelType type, std::shared_ptr<IModel> model, const std::string& text) {
  if (!IsValid(type) || !model) {
    ZUN_LOGE("invalid input params, modelType:%{public}d", type);
    return;
  }
  models[text][type].models.push_back(std::move(model));
}

ModelInfo* UserModel::GetModelInfo(ModelType type, const std::string& text) {
  if (HasModels(type, text)) return &models[text][type];
  if (IsValid(type)) {
    ZUN_LOGW("no model info, modelType:%{public}d", type);
  } else {
    ZUN_LOGE("invalid input params, modelType:%{public}d", type);
  }
  return nullptr;
}

bool UserModel::HasModels(ModelType type, const std::string& text) const {
  const auto byType = models.find(text);
  return byType != models.end() && byType->second.contains(type);
}

UserModel* ZunModelGroup::CreateUserModel(const std::string& userId, uint32_t index) {
  if (userModels_.contains(userId)) return nullptr;
  const uint32_t taken = index == ID_ALLOCATOR_NO_ID ? indexes_.AllocId() : indexes_.AllocId(index);
  if (taken == ID_ALLOCATOR_NO_ID) {
    ZUN_LOGE("can not find available id, id is %{public}u", index);
    return nullptr;
  }
  UserModel& user = userModels_[userId];
  user.id = taken;
  return &user;
}

void ZunModelGroup::DelUserModel(const std::string& userId) {
  const auto row = userModels_.find(userId);
  if (row == userModels_.end()) {
    ZUN_LOGE("no user");
    return;
  }
  indexes_.ReleaseId(row->second.id);
  userModels_.erase(row);
}

UserModel* ZunModelGroup::GetUserModel(const std::string& userId) {
  const auto row = userModels_.find(userId);
  return row != userModels_.end() ? &row->second : nullptr;
}

const UserModel* ZunModelGroup::GetUserModel(const std::string& userId) const {
  const auto row = userModels_.find(userId);
  return row != userModels_.end() ? &row->second : nullptr;
}

}  // namespace Tonmerk::Zun
