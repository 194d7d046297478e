#include "config/json_document.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "config/json_access.h"
#include "platform/log.h"
#include "utils/exception_barrier.h"
#include "utils/file_util.h"
#include "utils/input_file.h"
#include "utils/no_follow.h"
#include "utils/replace_file.h"
#include "utils/string_util.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN JsonDocument";

using Speech::Utils::Durability;
using Speech::Utils::FileUtil;
using Speech::Utils::StringUtil;

// Does to `target` what was done to `base` to get `changed`.
void ApplyChanges(const Json::Value& base, const Json::Value& changed, Json::Value& target) {
  if (changed == base) return;
  if (!changed.isObject() || !target.isObject()) {
    target = changed;
    return;
  }
  if (base.isObject()) {
    for (const std::string& key : base.getMemberNames()) {
      if (!changed.isMember(key)) target.removeMember(key);
    }
  }
  for (const std::string& key : changed.getMemberNames()) {
    const Json::Value& before = MemberOf(base, key);
    if (changed[key] != before) ApplyChanges(before, changed[key], target[key]);
  }
}

// The library writes an infinity as a number that it then refuses to read, and the file with it.
void ZeroInfinities(Json::Value& value) {
  if (value.type() == Json::realValue && std::isinf(value.asDouble())) value = 0.0;
  for (Json::Value& element : value) ZeroInfinities(element);
}

// Stricter than !FileExist: a file that cannot be looked at may well be there.
bool IsAbsent(const std::string& path) {
  return access(path.c_str(), F_OK) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool IsLink(const std::string& path) {
  const auto status = Speech::Utils::StatNoFollow(path);
  return status && S_ISLNK(status->st_mode);
}

// Never onto an earlier one: that may be the only record of the users who were enrolled then.
bool SetAside(const std::string& path) {
  std::string target = path + ".damaged";
  for (int i = 1; FileUtil::FileExist(target); ++i) target = path + ".damaged" + std::to_string(i);
  return FileUtil::MoveFile(path, target) || IsAbsent(path);
}

}  // namespace

JsonDocument::LoadResult JsonDocument::Load() {
  const std::scoped_lock lock(mutex_);
  if (IsLink(path_)) {
    // The library writes no links, so one in place of the document is damage, and leads elsewhere.
    ZUN_LOGW("json file is a link, removed");
    FileUtil::DeleteFile(path_);
  }
  if (IsAbsent(path_)) return CreateFile();
  std::optional<std::string> text = Speech::Utils::ReadWholeFile(path_);
  return text ? TakeIn(std::move(*text)) : LoadResult::kUnreadable;
}

JsonDocument::LoadResult JsonDocument::CreateFile() {
  // The history is opened before the engine has made its folders; the first write creates it then.
  if (FileUtil::FileExist(FileUtil::GetDirAndFileName(path_).first)) {
    static_cast<void>(Speech::Utils::ReplaceFile(path_, "", Durability::kUnsynced));
  }
  fileState_ = FileState::kKnown;
  fileText_.clear();
  edited_ = true;
  return LoadResult::kCreated;
}

JsonDocument::LoadResult JsonDocument::TakeIn(std::string text) {
  if (fileState_ == FileState::kKnown && text == fileText_) return LoadResult::kLoaded;

  // Empty is what CreateFile and Clear leave: nothing yet.
  Json::Value loaded;
  std::string error;
  if (!text.empty() && !StringUtil::ParseJsonStr(text, loaded, &error)) {
    damage_ = error.empty() ? "not JSON" : error;
  } else if (!(loaded.isObject() || loaded.isNull())) {
    damage_ = "not a JSON object";
  } else {
    damage_.clear();
  }
  if (!damage_.empty()) {
    damage_ += " (" + std::to_string(text.size()) + " bytes)";
    fileState_ = FileState::kDamaged;
    mustWrite_ = !root_.isNull();
    return LoadResult::kDamaged;
  }

  if (fileState_ == FileState::kUnread) {
    // Whatever memory holds was written in ignorance of the file, so it only fills gaps.
    ApplyChanges(Json::Value(), loaded, root_);
  } else {
    Json::Value base;
    if (!fileText_.empty()) StringUtil::ParseJsonStr(fileText_, base);
    ApplyChanges(base, root_, loaded);
    root_ = std::move(loaded);
  }
  fileState_ = FileState::kKnown;
  fileText_ = std::move(text);
  return LoadResult::kLoaded;
}

std::string JsonDocument::Damage() const {
  const std::scoped_lock lock(mutex_);
  return damage_;
}

JsonDocument::Locked<Json::Value> JsonDocument::Edit() {
  Locked<Json::Value> root(mutex_, root_);
  edited_ = true;
  return root;
}

bool JsonDocument::Flush() {
  const std::scoped_lock lock(mutex_);
  if (!edited_ && !mustWrite_) return true;
  return Speech::Utils::RunGuarded("write json document", false, [this] { return Write(); });
}

bool JsonDocument::Write() {
  if (fileState_ == FileState::kUnread && Load() == LoadResult::kUnreadable) return false;

  ZeroInfinities(root_);
  std::string text = root_.isNull() ? std::string() : StringUtil::WriteJsonStr(root_);
  if (text != fileText_ || mustWrite_) {
    // What a registry lists is all that makes its users' models theirs: only a person may judge
    // what is left of it.
    if (fileState_ == FileState::kDamaged && (kind_ == Kind::kRegistry || !SetAside(path_))) {
      return false;
    }
    fileState_ = FileState::kKnown;
    // A write can still fail once the new file is in place, when its folder is synced.
    mustWrite_ = true;
    const Durability durability =
        kind_ == Kind::kRegistry ? Durability::kSynced : Durability::kUnsynced;
    if (!Speech::Utils::ReplaceFile(path_, text, durability)) return false;
    fileText_ = std::move(text);
  }
  edited_ = mustWrite_ = false;
  return true;
}

bool JsonDocument::Commit(const std::function<bool(Json::Value& root)>& edit) {
  const std::scoped_lock lock(mutex_);
  // Taken in now, so that undoing the edit cannot undo the file's content as well.
  if (fileState_ == FileState::kUnread && Load() == LoadResult::kUnreadable) return false;

  Json::Value before = root_;
  if (Speech::Utils::RunGuarded("edit json document", false, [&] { return edit(*Edit()); }) &&
      Flush()) {
    return true;
  }
  root_ = std::move(before);
  edited_ = true;
  if (mustWrite_) static_cast<void>(Flush());
  return false;
}

void JsonDocument::Clear() {
  const std::scoped_lock lock(mutex_);
  root_ = Json::Value();
  fileState_ = FileState::kKnown;
  mustWrite_ = true;
}

}  // namespace Tonmerk::Zun
