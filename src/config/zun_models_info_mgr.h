#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/json_document.h"
#include "config/zun_types.h"

namespace Tonmerk::Zun {

// One registered user. The texts are as the file holds them: check one before it enters a path.
struct UserModelInfo {
  uint32_t id = 0;  // The user's index.
  std::string userId;
  // Model file names by wake-up text and kind, oldest first.
  std::map<std::string, std::map<ModelType, std::vector<std::string>>> models;
};

// The r-vector users of a data directory and the names of their model files; it never opens a
// model. A user is the pair (`userId`, `id`), and the text Constants::DEFAULT_TEXT stands for their
// text-independent models.
//
// Every operation is atomic and may be called from any thread. Changes stay in memory until Flush
// or Commit. One that is refused is logged, changes nothing and answers false.
class ZunModelsInfoMgr {
 public:
  // How many of a user's wake-up texts GetModelsInfo reports.
  static constexpr uint32_t kMaxTexts = 2;

  // The registry of `dataDir`, loaded on first use. Null for an empty `dataDir`, without memory, or
  // while its file exists but cannot be read or is damaged; an empty file lists nobody.
  static std::shared_ptr<ZunModelsInfoMgr> GetInst(const std::string& dataDir);

  // Lets the registry go, unwritten, once nobody holds it any more.
  static void ReleaseSelf(const std::string& dataDir);

  explicit ZunModelsInfoMgr(std::string filePath);  // For GetInst.

  // Replaces the file and syncs it. On failure the file is as it was.
  [[nodiscard]] bool Flush();

  // Runs `changes`, which calls the operations below and takes no other lock, and flushes: all or
  // nothing, and no other thread sees it half done. Undone when it answers false or the write
  // fails.
  [[nodiscard]] bool Commit(const std::function<bool()>& changes);

  // A user who is there already stays as they are.
  void AddUserNode(const std::string& userId, uint32_t id);
  bool RemoveUserNode(const std::string& userId, uint32_t id);

  // Appends, even a name that is listed already.
  bool AddOneModel(const std::string& userId, uint32_t id, const std::string& modelName,
                   const std::string& text, ModelType type);
  // Removes the first entry of that name. Mind the order: here the text comes before the name.
  bool RemoveOneModel(const std::string& userId, uint32_t id, const std::string& text,
                      const std::string& modelName, ModelType type);
  // The learning counter keeps its value.
  bool RemoveAllLearnModels(const std::string& userId, uint32_t id, const std::string& text);
  std::vector<std::string> GetModelNameList(const std::string& userId, uint32_t id,
                                            const std::string& text, ModelType type) const;

  // The learning counter of a text; 0 when there is none.
  uint32_t GetLearnModelCnt(const std::string& userId, uint32_t id, const std::string& text) const;
  bool SetLearnModelCnt(const std::string& userId, uint32_t id, const std::string& text,
                        uint32_t count);

  // What a scorer loads: the first ten users in order of registration, each with their first two
  // wake-up texts and DEFAULT_TEXT, and for each text one enrolled and up to ten learned models.
  std::vector<UserModelInfo> GetModelsInfo() const;

 private:
  bool Load();

  JsonDocument document_;
};

}  // namespace Tonmerk::Zun
