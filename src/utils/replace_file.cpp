#include "utils/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/log.h"
#include "utils/input_file.h"
#include "utils/no_follow.h"

namespace Tonmerk::Speech::Utils {
namespace {

constexpr char kLogTag[] = "FileUtil";

// Followed by the writer's process id, a dash and a serial number.
constexpr std::string_view kTemporaryPrefix = ".zun-tmp-";

// Replacing a file never opens it to more readers than it had.
mode_t ModeFor(const std::optional<ParentDir>& parent, FileAccess access) {
  const mode_t widest = access == FileAccess::kOwnerOnly ? 0600 : 0666;
  struct stat previous {};
  const bool isFile =
      parent &&
      fstatat(parent->fd.Get(), parent->name.c_str(), &previous, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(previous.st_mode);
  return isFile ? previous.st_mode & widest : widest;
}

bool SyncOpenDirectory(const UniqueFd& dir) {
  // EINVAL: the file system has no such thing as syncing a directory.
  return dir.IsOpen() && (fsync(dir.Get()) == 0 || errno == EINVAL);
}

// Unsynced, since it is syncing that has just failed.
bool PutBack(InputFile& previous, const std::string& path) {
  std::string bytes(previous.Size(), '\0');
  return previous.Read(bytes.data(), bytes.size()) &&
         ReplaceFile(path, bytes, Durability::kUnsynced);
}

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view bytes, Durability durability) {
  return ReplaceFile(path, std::as_bytes(std::span(bytes)), durability);
}

bool ReplaceFile(const std::string& path, std::span<const std::byte> bytes, Durability durability) {
  FileReplacer file(path);
  return file.Write(bytes.data(), bytes.size()) && file.Commit(durability);
}

// The directory is opened once, without following a link on the way, and every step after that
// goes by it: a link standing at the path is replaced by the rename, never written through.
FileReplacer::FileReplacer(std::string path, FileAccess access)
    : path_(std::move(path)), parent_(OpenParentNoFollow(path_)), fd_(-1) {
  if (parent_) fd_ = UniqueFd(CreateTemporary(ModeFor(parent_, access)));
  if (!IsOpen()) Fail("create");
}

FileReplacer::~FileReplacer() {
  if (!temporaryName_.empty()) unlinkat(parent_->fd.Get(), temporaryName_.c_str(), 0);
}

bool FileReplacer::Write(const void* bytes, size_t count) {
  if (!IsOpen()) return false;
  for (size_t done = 0; done < count;) {
    const ssize_t written = write(fd_.Get(), static_cast<const char*>(bytes) + done, count - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Fail("write");
    done += written;
  }
  return true;
}

bool FileReplacer::Commit(Durability durability) {
  if (!IsOpen()) return false;
  const bool synced = durability == Durability::kSynced;
  const int dir = parent_->fd.Get();
  const char* name = parent_->name.c_str();
  if (synced && fsync(fd_.Get()) != 0) return Fail("sync");
  if (!fd_.Close()) return Fail("close");
  struct stat status {};
  const bool existed = synced && fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
  InputFile previous(
      UniqueFd(existed ? openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1));
  if (renameat(dir, temporaryName_.c_str(), dir, name) != 0) return Fail("rename");
  temporaryName_.clear();
  if (!synced ||
      SyncOpenDirectory(UniqueFd(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)))) {
    return true;
  }

  // The caller will go on as if nothing had been written, and so should the next process.
  Fail("sync directory");
  if (previous.IsOpen()) {
    PutBack(previous, path_);
  } else if (!existed) {
    unlinkat(dir, name, 0);
  }
  return false;
}

int FileReplacer::CreateTemporary(mode_t mode) {
  static std::atomic<uint64_t> nextSerial = 0;
  const std::string stem = std::string(kTemporaryPrefix) + std::to_string(getpid()) + "-";
  // A name is taken when an earlier process with the same id died while writing.
  for (;;) {
    std::string candidate = stem + std::to_string(nextSerial++);
    const int fd = openat(parent_->fd.Get(), candidate.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) temporaryName_ = std::move(candidate);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
}

bool FileReplacer::Fail(const char* step) {
  const int error = errno;
  ZUN_LOGE("replace file failed to %{public}s, errno: %{public}d", step, error);
  fd_.Close();
  return false;
}

bool SyncDirectory(const std::string& dir) {
  return SyncOpenDirectory(OpenNoFollow(dir, O_RDONLY | O_DIRECTORY));
}

bool IsTemporaryFileName(std::string_view name) { return name.starts_with(kTemporaryPrefix); }

bool IsAbandonedFileName(std::string_view name) {
  if (!IsTemporaryFileName(name)) return false;
  pid_t writer = 0;
  std::from_chars(name.data() + kTemporaryPrefix.size(), name.data() + name.size(), writer);
  return writer > 0 && kill(writer, 0) != 0 && errno == ESRCH;
}

}  // namespace Tonmerk::Speech::Utils
