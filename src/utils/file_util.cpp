#include "utils/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/log.h"
#include "utils/input_file.h"
#include "utils/no_follow.h"
#include "utils/replace_file.h"
#include "utils/string_util.h"

namespace Tonmerk::Speech::Utils {
namespace {

constexpr char kLogTag[] = "FileUtil";
constexpr uint32_t kMaxEntries = 10000;
constexpr int kMaxDepth = 500;
constexpr mode_t kDirMode = 0770;
constexpr size_t kCopyChunkSize = 64 * 1024;

struct Entry {
  std::string name;
  unsigned char type;  // DT_REG, DT_DIR and so on; DT_UNKNOWN when it could not be found out.
};

enum class Listing {
  kOwn,  // Leaves out ReplaceFile's temporary files, and links, which the library never makes.
  kAll,
};

unsigned char TypeOf(DIR* dir, const dirent& entry) {
  struct stat status {};
  // Not every file system keeps the type in the directory.
  if (entry.d_type == DT_UNKNOWN &&
      fstatat(dirfd(dir), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    return IFTODT(status.st_mode);
  }
  return entry.d_type;
}

UniqueFd OpenDir(int parent, const std::string& name) {
  return UniqueFd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The entries of the directory open as `dir`. Stops at the first entry beyond kMaxEntries, which
// is included.
std::optional<std::vector<Entry>> ReadEntries(const UniqueFd& dir, Listing listing) {
  if (!dir.IsOpen()) return std::nullopt;
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(fdopendir(dup(dir.Get())), closedir);
  if (stream == nullptr) return std::nullopt;
  std::vector<Entry> entries;
  while (entries.size() <= kMaxEntries) {
    errno = 0;
    const dirent* entry = readdir(stream.get());
    if (entry == nullptr && errno != 0) return std::nullopt;
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const unsigned char type = TypeOf(stream.get(), *entry);
    if (listing == Listing::kOwn && (IsTemporaryFileName(name) || type == DT_LNK)) continue;
    entries.push_back({std::string(name), type});
  }
  return entries;
}

std::optional<std::vector<Entry>> ReadEntries(const std::string& path, Listing listing) {
  return ReadEntries(OpenNoFollow(path, O_RDONLY | O_DIRECTORY), listing);
}

bool IsTooDeep(int level) {
  if (level <= kMaxDepth) return false;
  ZUN_LOGE("number of recursions is more than maximum");
  return true;
}

void CollectSubFiles(const std::string& dir, bool recursive, Listing listing, int level,
                     std::vector<std::string>& paths) {
  const auto entries = ReadEntries(dir, listing);
  if (!entries) {
    ZUN_LOGE("open path fail");
    return;
  }
  if (IsTooDeep(level)) return;
  for (const Entry& entry : *entries) {
    std::string path = dir + "/" + entry.name;
    if (recursive && entry.type == DT_DIR) {
      CollectSubFiles(path, recursive, listing, level + 1, paths);
    } else if (entry.type == (recursive ? DT_REG : DT_DIR)) {
      paths.push_back(std::move(path));
    }
  }
  if (entries->size() > kMaxEntries) {
    ZUN_LOGW("files num is more than maximum: %{public}u, stop to get sub files", kMaxEntries);
  }
}

// Deletes the directory `name` of `parent` and all below it. Each level is opened from the one
// above it, so that a link put in place of a directory meanwhile is removed, never followed.
bool DeleteTree(int parent, const std::string& name, int level) {
  if (IsTooDeep(level)) return false;
  const UniqueFd dir = OpenDir(parent, name);
  const auto entries = ReadEntries(dir, Listing::kAll);
  if (!entries) return false;
  for (const Entry& entry : *entries) {
    if (entry.type == DT_DIR && !DeleteTree(dir.Get(), entry.name, level + 1)) return false;
    if ((entry.type == DT_REG || entry.type == DT_LNK) &&
        unlinkat(dir.Get(), entry.name.c_str(), 0) != 0 && errno != ENOENT) {
      return false;
    }
  }
  if (entries->size() > kMaxEntries) {
    ZUN_LOGW("files num is more than maximum: %{public}u, stop to delete dir", kMaxEntries);
  }
  return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

enum class Absent { kFails, kSucceeds };

// Deletes a file or link, or a directory tree, without following a link on the way to it.
bool Delete(const std::string& path, Absent absent) {
  const auto parent = OpenParentNoFollow(path);
  struct stat status {};
  if (!parent ||
      fstatat(parent->fd.Get(), parent->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // Also when a link stands on the way: nothing below it is ours.
    if (absent == Absent::kSucceeds) return true;
    ZUN_LOGI("file status is error");
    return false;
  }
  if (S_ISDIR(status.st_mode)) return DeleteTree(parent->fd.Get(), parent->name, 1);
  if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) {
    return unlinkat(parent->fd.Get(), parent->name.c_str(), 0) == 0;
  }
  ZUN_LOGI("file status is error");
  return false;
}

bool CreateWithParents(const std::string& path, int depth) {
  if (path.empty()) {
    ZUN_LOGE("destination dir path is empty");
    return false;
  }
  if (IsTooDeep(depth)) return false;
  // A link in place of a directory is replaced by CheckAndCreateDir.
  const auto status = StatNoFollow(path);
  if (status && !S_ISLNK(status->st_mode)) return S_ISDIR(status->st_mode);
  if (CreateWithParents(FileUtil::GetParentDirName(path), depth + 1) &&
      FileUtil::CheckAndCreateDir(path)) {
    return true;
  }
  ZUN_LOGE("make destination dir path failed");
  return false;
}

bool AreSameFile(const std::string& first, const std::string& second) {
  const auto a = StatNoFollow(first);
  const auto b = StatNoFollow(second);
  return a && b && a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

std::string WithoutTrailingSlashes(const std::string& path) {
  return path.substr(0, path.find_last_not_of('/') + 1);
}

}  // namespace

std::optional<std::vector<std::string>> FileUtil::GetDirFiles(const std::string& dir) {
  if (dir.empty()) {
    ZUN_LOGE("path is empty");
    return std::nullopt;
  }
  auto entries = ReadEntries(dir, Listing::kOwn);
  if (!entries) {
    ZUN_LOGE("can not open file");
    return std::nullopt;
  }
  if (entries->size() > kMaxEntries) {
    ZUN_LOGE("files num is too big");
    return std::nullopt;
  }
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (Entry& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

std::vector<std::string> FileUtil::GetDirFilePath(const std::string& dir) {
  auto paths = GetDirFiles(dir);
  if (!paths) {
    ZUN_LOGE("get dir files failed");
    return {};
  }
  for (std::string& path : *paths) path.insert(0, dir + "/");
  return std::move(*paths);
}

std::vector<std::string> FileUtil::GetSubFiles(const std::string& dir, bool recursive) {
  std::string trimmed = dir;
  StringUtil::Trim(trimmed);
  std::vector<std::string> paths;
  CollectSubFiles(trimmed, recursive, Listing::kOwn, 1, paths);
  return paths;
}

bool FileUtil::CopyFile(const std::string& src, const std::string& dst) {
  InputFile input(OpenNoFollow(src, O_RDONLY | O_NONBLOCK));
  if (!input.IsOpen()) {
    ZUN_LOGE("open src file fail");
    return false;
  }
  if (AreSameFile(src, dst)) return true;
  FileReplacer output(dst);
  if (!output.IsOpen()) {
    ZUN_LOGE("open dest file fail");
    return false;
  }
  std::vector<char> chunk(std::min(input.Size(), kCopyChunkSize));
  for (size_t left = input.Size(); left > 0;) {
    const size_t count = std::min(left, chunk.size());
    if (!input.Read(chunk.data(), count)) {
      ZUN_LOGE("read file error");
      return false;
    }
    if (!output.Write(chunk.data(), count)) break;
    left -= count;
  }
  if (!output.Commit(Durability::kSynced)) {
    ZUN_LOGE("write file error");
    return false;
  }
  return true;
}

bool FileUtil::CopyDirFiles(const std::string& srcDir, const std::string& dstParent) {
  if (srcDir.empty() || dstParent.empty()) {
    ZUN_LOGE("path is empty");
    return false;
  }
  const auto entries = ReadEntries(srcDir, Listing::kOwn);
  if (!entries) {
    ZUN_LOGE("open src dir failed");
    return false;
  }
  const std::string target = dstParent + "/" + GetDirName(srcDir);
  if (!CheckAndCreateDir(target)) {
    ZUN_LOGE("make dst dir failed");
    return false;
  }
  for (const Entry& entry : *entries) {
    if (entry.type == DT_UNKNOWN) {
      ZUN_LOGE("get file info error");
      return false;
    }
    if (entry.type == DT_REG && !CopyFile(srcDir + "/" + entry.name, target + "/" + entry.name)) {
      ZUN_LOGE("copy file error");
      return false;
    }
  }
  if (entries->size() > kMaxEntries) {
    ZUN_LOGW("files num is more than maximum: %{public}u, stop to copy", kMaxEntries);
  }
  return true;
}

bool FileUtil::MoveFile(const std::string& src, const std::string& dst) {
  const auto from = OpenParentNoFollow(src);
  const auto to = from ? OpenParentNoFollow(dst) : std::nullopt;
  return to && renameat(from->fd.Get(), from->name.c_str(), to->fd.Get(), to->name.c_str()) == 0;
}

bool FileUtil::DeleteFile(const std::string& path) {
  const auto parent = OpenParentNoFollow(path);
  // ENOTDIR and ELOOP: a file or a link stands on the way, so there is nothing of ours to delete.
  if (!parent) return errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
  return unlinkat(parent->fd.Get(), parent->name.c_str(), 0) == 0 || errno == ENOENT;
}

bool FileUtil::DeleteDir(const std::string& path) { return Delete(path, Absent::kFails); }

bool FileUtil::DeleteIfPresent(const std::string& path) { return Delete(path, Absent::kSucceeds); }

bool FileUtil::ClearDir(const std::string& dir) {
  if (!DeleteDir(dir)) {
    ZUN_LOGE("delete dir files failed");
    return false;
  }
  if (!CheckAndCreateDir(dir)) {
    ZUN_LOGE("make dir failed");
    return false;
  }
  return true;
}

bool FileUtil::DeleteFiles(const std::string& dir) {
  const UniqueFd fd = OpenNoFollow(dir, O_RDONLY | O_DIRECTORY);
  const auto entries = ReadEntries(fd, Listing::kAll);
  if (!entries) {
    ZUN_LOGE("can not open file");
    return false;
  }
  bool allDeleted = entries->size() <= kMaxEntries;
  if (!allDeleted) ZUN_LOGE("files num is too big");
  for (const Entry& entry : *entries) {
    if (entry.type != DT_DIR && unlinkat(fd.Get(), entry.name.c_str(), 0) != 0 && errno != ENOENT) {
      allDeleted = false;
    }
  }
  return allDeleted;
}

void FileUtil::DeleteAbandonedFiles(const std::string& dir) {
  std::vector<std::string> paths;
  CollectSubFiles(dir, true, Listing::kAll, 1, paths);
  for (const std::string& path : paths) {
    if (IsAbandonedFileName(GetDirAndFileName(path).second)) DeleteFile(path);
  }
}

bool FileUtil::CheckAndCreateDir(const std::string& path) {
  const auto parent = OpenParentNoFollow(path);
  if (!parent) return false;
  const int at = parent->fd.Get();
  const char* name = parent->name.c_str();
  // As for a plain path, a trailing slash asks for a directory, and a file there is none.
  const bool folderOnly = path.ends_with('/');
  struct stat status {};
  const auto isThere = [&] {
    return fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(status.st_mode) &&
           (!folderOnly || S_ISDIR(status.st_mode));
  };
  if (isThere()) return true;
  if (S_ISLNK(status.st_mode)) {
    // The library makes no links: this one is damage, and a directory takes its place.
    ZUN_LOGW("a link stood in place of a directory, removed");
    if (unlinkat(at, name, 0) != 0 && errno != ENOENT) return false;
  }
  // Looks again after a failure, since another thread may have created it in between.
  return mkdirat(at, name, kDirMode) == 0 || isThere();
}

bool FileUtil::CreateRecursiveDir(const std::string& path) { return CreateWithParents(path, 0); }

bool FileUtil::CreateRecursiveDir(const std::string& rootDir, const std::string& path) {
  std::string root = rootDir + "/";
  std::string full = path + "/";
  RemoveDupSlashes(root);
  RemoveDupSlashes(full);
  const size_t rootAt = full.find(root);
  if (rootAt == std::string::npos) {
    ZUN_LOGE("find rootDir failed");
    return false;
  }
  for (size_t slash = full.find('/', rootAt + root.size()); slash != std::string::npos;
       slash = full.find('/', slash + 1)) {
    if (!CheckAndCreateDir(full.substr(0, slash + 1))) {
      ZUN_LOGE("create dir failed");
      return false;
    }
  }
  return true;
}

bool FileUtil::FileExist(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

PathType FileUtil::IsDir(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    ZUN_LOGW("get file status failed");
    return PATH_TYPE_OTHER;
  }
  if (S_ISDIR(status.st_mode)) return PATH_TYPE_DIR;
  return S_ISREG(status.st_mode) ? PATH_TYPE_FILE : PATH_TYPE_OTHER;
}

std::string FileUtil::GetRealPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) {
    const int error = errno;
    ZUN_LOGE("real path error: %{public}d", error);
    return {};
  }
  std::string resolved = buffer;
  if (IsDir(resolved) == PATH_TYPE_DIR) resolved += '/';
  return resolved;
}

std::string FileUtil::GetDirName(const std::string& path) {
  const std::string bare = WithoutTrailingSlashes(path);
  const size_t slash = bare.rfind('/');
  return slash == std::string::npos ? path : bare.substr(slash + 1);
}

void FileUtil::GetCurrentDir(std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    ZUN_LOGW("get current dir fail");
    return;
  }
  path.resize(slash);
}

std::string FileUtil::GetParentDirName(const std::string& path) {
  if (path.empty()) return {};
  std::string parent = path;
  if (parent.back() == '/') parent.pop_back();
  GetCurrentDir(parent);
  return parent;
}

std::pair<std::string, std::string> FileUtil::GetDirAndFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

void FileUtil::RemoveDupSlashes(std::string& path) {
  const auto bothSlashes = [](char a, char b) { return a == '/' && b == '/'; };
  path.erase(std::unique(path.begin(), path.end(), bothSlashes), path.end());
}

}  // namespace Tonmerk::Speech::Utils
