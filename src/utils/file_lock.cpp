#include "utils/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "utils/no_follow.h"
#include "utils/unique_fd.h"

namespace Tonmerk::Speech::Utils {

class FileLock::Hold {
 public:
  explicit Hold(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;  // Closing it lets the lock go.
};

namespace {

constexpr mode_t kLockFileMode = 0660;

struct Table {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<FileLock::Hold>> holds;
};

// Never destroyed: a host may let go of a hold while the process exits.
Table& Holds() {
  static auto* const table = new Table;
  return *table;
}

// A lock file that is there may be locked through a descriptor that only reads.
UniqueFd OpenLockFile(const std::string& path) {
  UniqueFd fd = OpenNoFollow(path, O_RDWR | O_CREAT, kLockFileMode);
  if (!fd.IsOpen() && (errno == EACCES || errno == EROFS)) fd = OpenNoFollow(path, O_RDONLY);
  return fd;
}

}  // namespace

FileLock::Outcome FileLock::Take(const std::string& path, std::shared_ptr<Hold>& hold) {
  Table& table = Holds();
  const std::scoped_lock lock(table.mutex);
  std::weak_ptr<Hold>& entry = table.holds[path];
  hold = entry.lock();
  if (hold) return Outcome::kHeld;
  // A lock of flock() belongs to the open file, so that a second open in this process would be
  // refused as well: hence the table.
  UniqueFd fd = OpenLockFile(path);
  if (fd.IsOpen() && flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? Outcome::kBusy : Outcome::kFailed;
  }
  if (!fd.IsOpen() && errno != EACCES && errno != EROFS) return Outcome::kFailed;
  hold = std::make_shared<Hold>(std::move(fd));
  entry = hold;
  return Outcome::kHeld;
}

}  // namespace Tonmerk::Speech::Utils
