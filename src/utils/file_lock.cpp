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
  explicit Hold(UniqueFd dir) : dir_(std::move(dir)) {}

  // A child that fork() made has a copy of the table, but not the folder.
  bool BelongsToThisProcess() const { return owner_ == getpid(); }

 private:
  UniqueFd dir_;  // Closing it lets the lock go.
  const pid_t owner_ = getpid();
};

namespace {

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

}  // namespace

FileLock::Outcome FileLock::Take(const std::string& dir, std::shared_ptr<Hold>& hold) {
  hold.reset();
  UniqueFd folder = OpenNoFollow(dir, O_RDONLY | O_DIRECTORY);
  struct stat status {};
  if (!folder.IsOpen() || fstat(folder.Get(), &status) != 0) return Outcome::kFailed;

  Table& table = Holds();
  const std::scoped_lock lock(table.mutex);
  std::weak_ptr<Hold>& entry = table.holds[{status.st_dev, status.st_ino}];
  if (const std::shared_ptr<Hold> held = entry.lock(); held && held->BelongsToThisProcess()) {
    hold = held;
    return Outcome::kHeld;
  }
  // A lock of flock() belongs to the open folder, so that a second open in this process would be
  // refused as well: hence the table. Locking the folder itself needs no file in it, and works
  // where the folder may only be read while what lies below can still be changed.
  if (flock(folder.Get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? Outcome::kBusy : Outcome::kFailed;
  }
  hold = std::make_shared<Hold>(std::move(folder));
  entry = hold;
  return Outcome::kHeld;
}

}  // namespace Tonmerk::Speech::Utils
