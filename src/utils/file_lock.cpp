#include "utils/file_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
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

  // A turn, as FileLock describes it. Each that is granted is left once. A turn `toRead` waits
  // for no look, and keeps none off.
  bool Enter(Party party, bool wait, bool toRead) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    const auto free = [&] {
      return (depth_ == 0 || writer_ == self) && (toRead || !OthersLook(party));
    };
    if (wait && !free()) {
      // Looks that begin meanwhile are refused, so that the looks under way are all it waits for.
      // On the stack, so that waiting needs no memory.
      Waiter waiter{party, std::exchange(waiting_, nullptr)};
      waiting_ = &waiter;
      ended_.wait(lock, free);
      Waiter** link = &waiting_;
      while (*link != &waiter) link = &(*link)->next;
      *link = waiter.next;
    } else if (!free()) {
      return false;
    }
    if (depth_++ == 0) {
      writer_ = self;
      writerParty_ = party;
    }
    if (!toRead) ++writes_;
    return true;
  }
  void Leave(bool toRead) {
    {
      const std::scoped_lock lock(mutex_);
      if (!toRead) --writes_;
      if (--depth_ == 0) writer_ = {};
    }
    ended_.notify_all();
  }

  // A look, as FileLock describes it. Each that is granted is left once.
  bool Look(Party party) {
    const std::scoped_lock lock(mutex_);
    const bool mine = writer_ == std::this_thread::get_id() ||
                      (party != kAlone && depth_ > 0 && writerParty_ == party);
    // A thread that already looks may look again while a writer waits, since the writer waits for
    // its look anyway.
    if (!mine && (writes_ > 0 || (OthersWait(party) && !LooksHere()))) return false;
    // Both entries are made before either counts, so that running out of memory leaves no look
    // behind. An entry of none is as good as no entry.
    size_t& own = OwnLooks()[{this, party}];
    size_t& all = looks_[party];
    ++own;
    ++all;
    return true;
  }
  void Unlook(Party party) {
    {
      const std::scoped_lock lock(mutex_);
      if (const auto all = looks_.find(party); --all->second == 0) looks_.erase(all);
      auto& own = OwnLooks();
      if (const auto mine = own.find({this, party}); --mine->second == 0) own.erase(mine);
    }
    ended_.notify_all();
  }

  std::atomic<uint64_t>& Changes() { return changes_; }

 private:
  // The looks of the calling thread, by hold and party. A hold outlives its looks, so no entry
  // outlives its hold.
  static std::map<std::pair<const Hold*, Party>, size_t>& OwnLooks() {
    thread_local std::map<std::pair<const Hold*, Party>, size_t> looks;
    return looks;
  }

  // Whether a thread waits for a turn for another party than `party`. Under mutex_.
  bool OthersWait(Party party) const {
    for (const Waiter* waiter = waiting_; waiter != nullptr; waiter = waiter->next) {
      if (party == kAlone || waiter->party != party) return true;
    }
    return false;
  }

  // Whether the calling thread looks at this folder, for any party. Under mutex_.
  bool LooksHere() const {
    const auto& own = OwnLooks();
    for (auto mine = own.lower_bound({this, kAlone});
         mine != own.end() && mine->first.first == this; ++mine) {
      if (mine->second > 0) return true;
    }
    return false;
  }

  // Whether a thread other than this one looks for another party than `party`. Under mutex_.
  bool OthersLook(Party party) const {
    const auto& own = OwnLooks();
    for (const auto& [looker, count] : looks_) {
      if (party != kAlone && looker == party) continue;
      const auto mine = own.find({this, looker});
      if (count > (mine == own.end() ? 0 : mine->second)) return true;
    }
    return false;
  }

  UniqueFd dir_;  // Closing it lets the lock go.
  const pid_t owner_ = getpid();
  std::atomic<uint64_t> changes_ = 0;

  std::mutex mutex_;               // Guards those below.
  std::condition_variable ended_;  // A turn or a look has ended.
  std::thread::id writer_;         // The thread that has the turn, while depth_ > 0.
  Party writerParty_ = kAlone;
  int depth_ = 0;                  // The writer's turns, of both kinds.
  int writes_ = 0;                 // Those of them that are not to read.
  std::map<Party, size_t> looks_;  // How many looks each party has, of any thread.
  // A thread that waits for a turn, and those that waited before it.
  struct Waiter {
    Party party;
    Waiter* next;
  };
  Waiter* waiting_ = nullptr;  // The threads that wait for a turn.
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

FileLock::Turn FileLock::TakeTurn(std::shared_ptr<Hold> hold, Party party) {
  return {std::move(hold), party, true};
}

FileLock::Turn FileLock::TryTurn(std::shared_ptr<Hold> hold, Party party) {
  return {std::move(hold), party, false};
}

FileLock::Turn FileLock::TryTurnToRead(std::shared_ptr<Hold> hold) {
  return {std::move(hold), kAlone, false, /*toRead=*/true};
}

FileLock::Look FileLock::TryLook(std::shared_ptr<Hold> hold, Party party) {
  return {std::move(hold), party};
}

uint64_t FileLock::Changes(const std::shared_ptr<Hold>& hold) {
  return hold ? hold->Changes().load() : 0;
}

uint64_t FileLock::NoteChange(const std::shared_ptr<Hold>& hold) {
  return hold ? ++hold->Changes() : 0;
}

// In a child that fork() made, the thread that had a turn or a look is gone, and so is what it had.
FileLock::Turn::Turn(std::shared_ptr<Hold> hold, Party party, bool wait, bool toRead)
    : hold_(std::move(hold)), toRead_(toRead) {
  if (!hold_ || !hold_->BelongsToThisProcess()) {
    hold_.reset();
    return;
  }
  held_ = hold_->Enter(party, wait, toRead);
}

FileLock::Turn::Turn(Turn&& other) noexcept
    : hold_(std::move(other.hold_)),
      held_(std::exchange(other.held_, false)),
      toRead_(other.toRead_) {}

FileLock::Turn::~Turn() {
  if (held_ && hold_->BelongsToThisProcess()) hold_->Leave(toRead_);
}

FileLock::Look::Look(std::shared_ptr<Hold> hold, Party party)
    : hold_(std::move(hold)), party_(party) {
  if (!hold_ || !hold_->BelongsToThisProcess()) {
    hold_.reset();
    return;
  }
  held_ = hold_->Look(party);
}

FileLock::Look::Look(Look&& other) noexcept
    : hold_(std::move(other.hold_)),
      party_(other.party_),
      held_(std::exchange(other.held_, false)) {}

FileLock::Look::~Look() {
  if (held_ && hold_->BelongsToThisProcess()) hold_->Unlook(party_);
}

}  // namespace Tonmerk::Speech::Utils
