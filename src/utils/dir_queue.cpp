#include "utils/dir_queue.h"

#include "platform/log.h"
#include "utils/file_util.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::FileUtil;

constexpr char kLogTag[] = "ZUN DirQueue";

}  // namespace

bool DirQueue::Push(const std::string& srcDir, std::vector<std::string>& popped) {
  if (Capacity() == 0) return true;
  if (!FileUtil::CheckAndCreateDir(srcDir)) return false;
  const std::string name = FileUtil::GetDirName(srcDir);
  const std::string entry = Dir() + "/" + name;
  const bool isNew = !FileUtil::FileExist(entry);
  if (!FileUtil::CopyDirFiles(srcDir, Dir())) {
    // The next listing would take half a copy for the newest entry.
    if (isNew) FileUtil::DeleteDir(entry);
    return false;
  }
  Append(name);
  TrimToCapacity(popped);
  return true;
}

void DirQueue::DeleteEntry(const std::string& name, std::vector<std::string>& popped) {
  const std::string entry = Dir() + "/" + name;
  const std::vector<std::string> files = FileUtil::GetSubFiles(entry, true);
  popped.insert(popped.end(), files.begin(), files.end());
  if (!FileUtil::DeleteDir(entry)) ZUN_LOGE("delete dir failed");
}

}  // namespace Tonmerk::Zun
