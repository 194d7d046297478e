#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "algorithm/model_info.h"
#include "config/zun_types.h"
#include "utils/id_allocator.h"

namespace Tonmerk::Zun {

inline constexpr uint32_t MAX_USER_NUM = 10;

// One r-vector user's models.
struct UserModel {
  // Appends. Refuses a null model and an unknown type.
  void AddModel(ModelType type, std::shared_ptr<IModel> model, const std::string& text);

  // Null, with a warning, when the user has no such models.
  ModelInfo* GetModelInfo(ModelType type, const std::string& text);

  bool HasModels(ModelType type, const std::string& text) const;

  uint32_t id = 0;  // The index by which the trusted application knows the user.
  std::map<std::string, std::map<ModelType, ModelInfo>> models;  // By text; no list is empty.
};

// The users in memory, by user id. Each holds one of the indexes 1 to MAX_USER_NUM. A pointer to a
// user is good until that user is deleted. One thread at a time.
class ZunModelGroup {
 public:
  // Takes `index`, or the lowest free one for ID_ALLOCATOR_NO_ID. Null when that cannot be had or
  // `userId` is in the table already.
  UserModel* CreateUserModel(const std::string& userId, uint32_t index);

  void DelUserModel(const std::string& userId);

  // Null when there is no such user.
  UserModel* GetUserModel(const std::string& userId);
  const UserModel* GetUserModel(const std::string& userId) const;

  // For reading and changing users, not for adding or removing them.
  std::map<std::string, UserModel>& GetUserModels() { return userModels_; }

 private:
  Speech::Utils::IdAllocator indexes_{MAX_USER_NUM + 1};  // It never offers 0.
  std::map<std::string, UserModel> userModels_;
};

}  // namespace Tonmerk::Zun
