#include "utils/file_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "utils/no_follow.h"
#include "utils/unique_fd.h"

namespace Tonmerk::Speech::Utils {

class FileLock::Hold {
 public:
  explicit Hold(UniqueFd dir) : dir_(std::move(dir)) {}
  // The lock goes at once, though a child that fork() made may not yet have closed its copy of
  // the open folder, which would keep it.
  ~Hold() {
    if (dir_.IsOpen() && BelongsToThisProcess()) flock(dir_.Get(), LOCK_UN);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  // A child that fork() made has a copy of the table, but not the lock.
  bool BelongsToThisProcess() const { return owner_ == getpid(); }

  // In a child that fork() has just made. Its copy of the folder would keep the parent's lock
  // for as long as the child lives: a lock of flock() belongs to the open folder, which the two
  // processes share, and is let go only once both have closed it.
  void LetGoInChild() {
    if (const int fd = dir_.Release(); fd >= 0) close(fd);
  }

  std::recursive_mutex& Writes() { return writes_; }
  std::atomic<uint64_t>& Changes() { return changes_; }

 private:
  UniqueFd dir_;  // Closing it lets the lock go.
  const pid_t owner_ = getpid();
  std::recursive_mutex writes_;
  std::atomic<uint64_t> changes_ = 0;
};

namespace {

// By the folder itself, which several paths may reach.
using FolderKey = std::pair<dev_t, ino_t>;

struct Table {
  std::mutex mutex;
  std::map<FolderKey, std::weak_ptr<FileLock::Hold>> holds;
};

void LockTable();
void UnlockTable();
void LetGoInChild();

// Never destroyed: a host may let go of a hold while the process exits.
Table& Holds() {
  static auto* const table = [] {
    auto* const made = new Table;
    // No other thread holds the table while a fork copies it.
    pthread_atfork(LockTable, UnlockTable, LetGoInChild);
    return made;
  }();
  return *table;
}

void LockTable() { Holds().mutex.lock(); }
void UnlockTable() { Holds().mutex.unlock(); }

void LetGoInChild() {
  for (auto& [key, entry] : Holds().holds) {
    if (const std::shared_ptr<FileLock::Hold> hold = entry.lock()) hold->LetGoInChild();
  }
  UnlockTable();
}

struct OpenFolder {
  UniqueFd fd;
  FolderKey key;
};

std::optional<OpenFolder> Open(const std::string& dir) {
  UniqueFd folder = OpenNoFollow(dir, O_RDONLY | O_DIRECTORY);
  struct stat status {};
  if (!folder.IsOpen() || fstat(folder.Get(), &status) != 0) return std::nullopt;
  return OpenFolder{std::move(folder), {status.st_dev, status.st_ino}};
}

}  // namespace

FileLock::Outcome FileLock::Take(const std::string& dir, std::shared_ptr<Hold>& hold) {
  hold.reset();
  std::optional<OpenFolder> folder = Open(dir);
  if (!folder) return Outcome::kFailed;

  Table& table = Holds();
  const std::scoped_lock lock(table.mutex);
  std::weak_ptr<Hold>& entry = table.holds[folder->key];
  if (const std::shared_ptr<Hold> held = entry.lock(); held && held->BelongsToThisProcess()) {
    hold = held;
    return Outcome::kHeld;
  }
  // A lock of flock() belongs to the open folder, so that a second open in this process would be
  // refused as well: hence the table. Locking the folder itself needs no file in it, and works
  // where the folder may only be read while what lies below can still be changed.
  if (flock(folder->fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? Outcome::kBusy : Outcome::kFailed;
  }
  hold = std::make_shared<Hold>(std::move(folder->fd));
  entry = hold;
  return Outcome::kHeld;
}

std::shared_ptr<FileLock::Hold> FileLock::Find(const std::string& dir) {
  const std::optional<OpenFolder> folder = Open(dir);
  if (!folder) return nullptr;
  Table& table = Holds();
  const std::scoped_lock lock(table.mutex);
  const auto found = table.holds.find(folder->key);
  if (found == table.holds.end()) return nullptr;
  std::shared_ptr<Hold> hold = found->second.lock();
  return hold && hold->BelongsToThisProcess() ? hold : nullptr;
}

FileLock::Turn FileLock::TakeTurn(std::shared_ptr<Hold> hold) { return {std::move(hold), true}; }

FileLock::Turn FileLock::TryTurn(std::shared_ptr<Hold> hold) { return {std::move(hold), false}; }

uint64_t FileLock::Changes(const std::shared_ptr<Hold>& hold) {
  return hold ? hold->Changes().load() : 0;
}

uint64_t FileLock::NoteChange(const std::shared_ptr<Hold>& hold) {
  return hold ? ++hold->Changes() : 0;
}

FileLock::Turn::Turn(std::shared_ptr<Hold> hold, bool wait) : hold_(std::move(hold)) {
  // In a child that fork() made, the thread that had a turn is gone, and its turn with it.
  if (!hold_ || !hold_->BelongsToThisProcess()) {
    hold_.reset();
    return;
  }
  lock_ = wait ? std::unique_lock(hold_->Writes())
               : std::unique_lock(hold_->Writes(), std::try_to_lock);
}

FileLock::Turn::operator bool() const { return !hold_ || lock_.owns_lock(); }

}  // namespace Tonmerk::Speech::Utils
