// One process at a time on a folder, and within that process one writer at a time: the lock that
// keeps a second process off the folder that an engine writes in, and the turns that the engines of
// the holding process take at writing there. The system drops the lock when its holder ends,
// however it ends.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Tonmerk::Speech::Utils {

class FileLock {
 public:
  class Hold;
  class Turn;

  enum class Outcome { kHeld, kBusy, kFailed };

  // Holds the lock of the folder `dir` for as long as any hold of this process on it lives:
  // holders within one process share it, whatever path they reach the folder by. kBusy, with no
  // hold, while another process has it, a process forked from the holder included. The folder
  // itself is locked, so that nothing is made in it, and one that may only be read is locked too.
  // kFailed when the folder cannot be opened or locked otherwise. Safe to call from any thread.
  //
  // A child that fork() makes holds none of its parent's locks, and its parent keeps them.
  static Outcome Take(const std::string& dir, std::shared_ptr<Hold>& hold);

  // The hold of this process on the folder `dir`, by whatever path it was taken; null when there
  // is none.
  static std::shared_ptr<Hold> Find(const std::string& dir);

  // Waits until no other thread writes in the folder of `hold`, and keeps them off it for as long
  // as the turn lives. A thread may take a turn within a turn of its own. With a null `hold`, as
  // where no engine holds the folder, the turn keeps nobody off.
  static Turn TakeTurn(std::shared_ptr<Hold> hold);
  // Without waiting: a turn that keeps nobody off, and answers false, while another thread has one.
  static Turn TryTurn(std::shared_ptr<Hold> hold);

  // How often the threads of this process have changed what the folder of `hold` holds, as they
  // tell it with NoteChange; 0 with a null `hold`. A count read in a turn stands for as long as the
  // turn lasts. Safe to call from any thread.
  static uint64_t Changes(const std::shared_ptr<Hold>& hold);
  // In a turn: a change has been made. Answers the count with it.
  static uint64_t NoteChange(const std::shared_ptr<Hold>& hold);
};

class FileLock::Turn {
 public:
  Turn(Turn&&) noexcept = default;
  Turn& operator=(Turn&&) = delete;
  ~Turn() = default;

  // Whether this turn keeps the other writers off, or there was no hold to take one of.
  explicit operator bool() const;

 private:
  friend class FileLock;
  Turn(std::shared_ptr<Hold> hold, bool wait);

  std::shared_ptr<Hold> hold_;  // Outlives the lock, which is its.
  std::unique_lock<std::recursive_mutex> lock_;
};

}  // namespace Tonmerk::Speech::Utils
