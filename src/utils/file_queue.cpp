#include "utils/file_queue.h"

#include <algorithm>
#include <utility>

#include "platform/log.h"
#include "utils/file_util.h"
#include "utils/time_util.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::FileUtil;
using Speech::Utils::TimeUtil;

constexpr char kLogTag[] = "ZUN FileQueue";

}  // namespace

std::vector<std::string> FileQueue::PathsIn(const std::string& dir) {
  FileQueue queue;
  queue.InitQueue(dir, 0);
  std::vector<std::string> paths;
  paths.reserve(queue.Count());
  for (const std::string& name : queue.Names()) paths.push_back(dir + name);
  return paths;
}

void FileQueue::InitQueue(const std::string& dir, uint32_t capacity) {
  dir_ = dir;
  capacity_ = capacity;
  if (auto names = FileUtil::GetDirFiles(dir_)) {
    std::erase_if(*names, [this](const std::string& name) { return !IsEntry(dir_ + name); });
    std::ranges::sort(*names);
    names_.assign(names->begin(), names->end());
  }
}

bool FileQueue::Push(const std::string& name, IData& data) {
  std::vector<std::string> popped;
  return Push(name, data, popped);
}

bool FileQueue::Push(const std::string& name, IData& data, std::vector<std::string>& popped) {
  if (capacity_ == 0) return true;
  if (!PushAndSave(name, data)) return false;
  TrimToCapacity(popped);
  return true;
}

bool FileQueue::PushAndSave(const std::string& name, IData& data) {
  if (data.Save(dir_ + name) != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("save file failed");
    return false;
  }
  Append(name);
  return true;
}

void FileQueue::PopAndDelete(std::vector<std::string>& popped) {
  if (names_.empty()) return;
  const std::string oldest = std::move(names_.front());
  names_.pop_front();
  DeleteEntry(oldest, popped);
}

void FileQueue::Clear() {
  std::vector<std::string> popped;
  while (!names_.empty()) PopAndDelete(popped);
}

void FileQueue::DeleteExpiredFiles(int seconds) {
  if (!IsFull()) return;
  std::vector<std::string> popped;
  while (!names_.empty() && TimeUtil::IsFormatTimeExpired(names_.front(), seconds)) {
    PopAndDelete(popped);
  }
}

bool FileQueue::IsLatestFileExpired(int seconds) const {
  return names_.empty() || TimeUtil::IsFormatTimeExpired(names_.back(), seconds);
}

void FileQueue::Append(const std::string& name) {
  // Listed twice, an entry would be deleted as the oldest while it is also the newest.
  std::erase(names_, name);
  names_.push_back(name);
}

void FileQueue::TrimToCapacity(std::vector<std::string>& popped) {
  while (Count() > capacity_) PopAndDelete(popped);
}

bool FileQueue::IsEntry(const std::string& path) const {
  return FileUtil::IsDir(path) != Speech::Utils::PATH_TYPE_DIR;
}

void FileQueue::DeleteEntry(const std::string& name, std::vector<std::string>& popped) {
  popped.push_back(dir_ + name);
  if (!FileUtil::DeleteFile(popped.back())) ZUN_LOGE("delete file failed");
}

}  // namespace Tonmerk::Zun
