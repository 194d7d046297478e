#include "learning/backup_store.h"

#include <algorithm>
#include <utility>

#include "platform/log.h"
#include "utils/dir_queue.h"
#include "utils/file_util.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::FileUtil;

constexpr char kLogTag[] = "ZUN ILearner";

}  // namespace

BackupStore::BackupStore(std::string dir, uint32_t capacity, std::string stagingDir)
    : dir_(std::move(dir)), capacity_(capacity), stagingDir_(std::move(stagingDir)) {}

std::vector<std::string> BackupStore::List() const {
  std::vector<std::string> sets = FileUtil::GetDirFilePath(dir_);
  std::ranges::sort(sets);
  return sets;
}

std::optional<std::vector<std::string>> BackupStore::Add(const std::string& name,
                                                         const std::vector<Part>& parts) const {
  std::vector<std::string> dropped;
  if (capacity_ == 0) return dropped;

  FileUtil::DeleteIfPresent(stagingDir_);
  if (!Stage(parts) || !FileUtil::MoveFile(stagingDir_, dir_ + name)) {
    ZUN_LOGE("backup pcm failed");
    FileUtil::DeleteIfPresent(stagingDir_);
    return std::nullopt;
  }

  DirQueue queue;
  queue.InitQueue(dir_, capacity_);
  queue.Push(dir_ + name, dropped);
  return dropped;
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
