#include "utils/durable_mark.h"

#include <utility>

#include "utils/file_util.h"
#include "utils/input_file.h"
#include "utils/replace_file.h"

namespace Tonmerk::Speech::Utils {

DurableMark::DurableMark(std::string path, Form form) : path_(std::move(path)), form_(form) {}

bool DurableMark::Set(std::string_view content) const {
  if (form_ == Form::kFile) return ReplaceFile(path_, content, Durability::kSynced);
  // The folder may stand already from a try whose sync failed.
  return FileUtil::CheckAndCreateDir(path_) && SyncParent();
}

bool DurableMark::Clear() const {
  // Synced even when nothing was there: an earlier removal may have missed its sync.
  return FileUtil::DeleteIfPresent(path_) && SyncParent();
}

bool DurableMark::IsSet() const { return FileUtil::FileExist(path_); }

std::optional<std::string> DurableMark::Read() const { return ReadWholeFile(path_); }

FileReading DurableMark::ReadIfSet() const { return ReadFileIfAny(path_); }

bool DurableMark::SyncParent() const { return SyncDirectory(FileUtil::GetParentDirName(path_)); }

}  // namespace Tonmerk::Speech::Utils
