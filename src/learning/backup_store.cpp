#include "learning/backup_store.h"

#include <utility>

#include "platform/log.h"
#include "utils/dir_queue.h"
#include "utils/file_util.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::FileUtil;

constexpr char kLogTag[] = "ZUN ILearner";

// A store may have other stores inside its directory. They take no set's place.
class SetQueue final : public DirQueue {
  bool IsEntry(const std::string& path) const override {
    const char first = FileUtil::GetDirName(path).front();
    return first >= '0' && first <= '9';
  }
};

}  // namespace

BackupStore::BackupStore(std::string dir, uint32_t capacity, std::string stagingDir)
    : dir_(std::move(dir)), capacity_(capacity), stagingDir_(std::move(stagingDir)) {}

std::vector<std::string> BackupStore::List() const {
  SetQueue queue;
  queue.InitQueue(dir_, capacity_);
  std::vector<std::string> sets;
  for (const std::string& name : queue.Names()) sets.push_back(dir_ + name);
  return sets;
}

std::optional<std::vector<std::string>> BackupStore::Add(const std::string& name,
                                                         const std::vector<Part>& parts) const {
  std::vector<std::string> dropped;
  if (capacity_ == 0) return dropped;
  if (!Adopt(name, parts)) return std::nullopt;

  SetQueue queue;
  queue.InitQueue(dir_, capacity_);
  queue.Push(dir_ + name, dropped);
  return dropped;
}

bool BackupStore::Adopt(const std::string& name, const std::vector<Part>& parts) const {
  FileUtil::DeleteIfPresent(stagingDir_);
  if (Stage(parts) && FileUtil::MoveFile(stagingDir_, dir_ + name)) return true;
  ZUN_LOGE("backup pcm failed");
  FileUtil::DeleteIfPresent(stagingDir_);
  return false;
}

bool BackupStore::Stage(const std::vector<Part>& parts) const {
  // What is left of another set must not become part of this one.
  if (FileUtil::FileExist(stagingDir_) || !FileUtil::CheckAndCreateDir(stagingDir_)) return false;
  bool copiedAny = false;
  for (const Part& part : parts) {
    const std::string target = stagingDir_ + part.piece;
    const auto names = FileUtil::GetDirFiles(part.sourceDir);
    if (!names || !FileUtil::CheckAndCreateDir(target)) return false;
    for (const std::string& name : *names) {
      if (!FileUtil::CopyFile(part.sourceDir + name, target + name)) return false;
      copiedAny = true;
    }
  }
  return copiedAny;
}

}  // namespace Tonmerk::Zun
