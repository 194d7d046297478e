#include "utils/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "utils/no_follow.h"
#include "utils/unique_fd.h"

namespace Tonmerk::Speech::Utils {

class FileLock::Hold {
 public:
  Hold(UniqueFd dir, UniqueFd file) : dir_(std::move(dir)), file_(std::move(file)) {}

  // A child that fork() made has a copy of the table, but not the folder.
  bool BelongsToThisProcess() const { return owner_ == getpid(); }

 private:
  UniqueFd dir_;  // Closing them lets the locks go.
  UniqueFd file_;
  const pid_t owner_ = getpid();
};

namespace {

constexpr mode_t kLockFileMode = 0660;

// By the folder itself, which several paths may reach.
using FolderKey = std::pair<dev_t, ino_t>;

struct Table {
  std::mutex mutex;
  std::map<FolderKey, std::weak_ptr<FileLock::Hold>> holds;
};

// Never destroyed: a host may let go of a hold while the process exits.
Table& Holds() {
  static auto* const table = new Table;
  return *table;
}

// A lock file that is there may be locked through a descriptor that only reads. errno is that of
// the first attempt when neither succeeds.
UniqueFd OpenLockFile(const std::string& path) {
  UniqueFd fd = OpenNoFollow(path, O_RDWR | O_CREAT, kLockFileMode);
  if (fd.IsOpen() || (errno != EACCES && errno != EROFS)) return fd;
  const int error = errno;
  fd = OpenNoFollow(path, O_RDONLY);
  if (!fd.IsOpen()) errno = error;
  return fd;
}

bool Lock(const UniqueFd& fd, FileLock::Outcome& failure) {
  if (flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) return true;
  failure = errno == EWOULDBLOCK ? FileLock::Outcome::kBusy : FileLock::Outcome::kFailed;
  return false;
}

}  // namespace

FileLock::Outcome FileLock::Take(const std::string& dir, const std::string& fileName,
                                 std::shared_ptr<Hold>& hold) {
  hold.reset();
  UniqueFd folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat status {};
  if (!folder.IsOpen() || fstat(folder.Get(), &status) != 0) return Outcome::kFailed;

  Table& table = Holds();
  const std::scoped_lock lock(table.mutex);
  std::weak_ptr<Hold>& entry = table.holds[{status.st_dev, status.st_ino}];
  if (const std::shared_ptr<Hold> held = entry.lock(); held && held->BelongsToThisProcess()) {
    hold = held;
    return Outcome::kHeld;
  }
  // A lock of flock() belongs to the open file, so that a second open in this process would be
  // refused as well: hence the table. The folder's own lock also covers a folder that cannot be
  // written, where the file may be missing while what lies below can still be changed.
  Outcome failure = Outcome::kFailed;
  if (!Lock(folder, failure)) return failure;
  UniqueFd file = OpenLockFile(dir + fileName);
  if (!file.IsOpen()) {
    if (errno != EACCES && errno != EROFS) return Outcome::kFailed;
  } else if (!Lock(file, failure)) {
    return failure;
  }
  hold = std::make_shared<Hold>(std::move(folder), std::move(file));
  entry = hold;
  return Outcome::kHeld;
}

}  // namespace Tonmerk::Speech::Utils
