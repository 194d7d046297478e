// One process at a time on a folder, and within that process one writer at a time: the lock that
// keeps a second process off the folder that an engine writes in, the turns that the engines of
// the holding process take at writing there, and the looks that keep writers off while an engine
// reads there. The system drops the lock when its holder ends, however it ends.
//
// A look never waits, and a turn waits for the looks to end. So a thread must never take a blocking
// turn while it has a look: two threads that both look and both want a turn would wait for each
// other. Within a look, a write that cannot wait takes TryTurn.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Tonmerk::Speech::Utils {

class FileLock {
 public:
  class Hold;
  class Turn;
  class Look;

  // Whom a turn or a look is for. The threads of one engine share a party, so that what its
  // learner writes on a thread of its own never keeps the engine's own looks off, nor waits for
  // them. kAlone: the calling thread, and nobody else.
  using Party = const void*;
  static constexpr Party kAlone = nullptr;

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

  // Waits until no other thread writes in the folder of `hold`, nor looks at it for another party,
  // and keeps them off it for as long as the turn lives. A thread may take a turn within a turn or
  // a look of its own. With a null `hold`, as where no engine holds the folder, the turn keeps
  // nobody off. Never while the thread has a look (see above).
  static Turn TakeTurn(std::shared_ptr<Hold> hold, Party party = kAlone);
  // Without waiting: a turn that keeps nobody off, and answers false, where TakeTurn would wait.
  static Turn TryTurn(std::shared_ptr<Hold> hold, Party party = kAlone);
  // Without waiting, in a look of the calling thread's own: a turn to read what the folder holds
  // while no other thread writes there, whatever party it is for. It keeps the other writers off
  // for as long as it lives, and no look; it answers false while another thread has a turn. A
  // write within it takes a turn of its own.
  static Turn TryTurnToRead(std::shared_ptr<Hold> hold);

  // Without waiting: a look that keeps every writer off the folder of `hold` for as long as it
  // lives, except the threads of `party`, and this thread, which may take a turn within it. It
  // answers false, and keeps nobody off, while a thread of another party has a turn or waits for
  // one, so that a writer waits only for the looks under way. Any number of threads may look at
  // once, and a thread may look again within its own look or turn. With a null `hold` it keeps
  // nobody off.
  static Look TryLook(std::shared_ptr<Hold> hold, Party party = kAlone);

  // How often the threads of this process have changed what the folder of `hold` holds, as they
  // tell it with NoteChange; 0 with a null `hold`. A count read in a turn, or in a look for
  // kAlone, stands for as long as that lasts. Safe to call from any thread.
  static uint64_t Changes(const std::shared_ptr<Hold>& hold);
  // In a turn: a change has been made. Answers the count with it.
  static uint64_t NoteChange(const std::shared_ptr<Hold>& hold);
};

class FileLock::Turn {
 public:
  Turn(Turn&& other) noexcept;
  Turn& operator=(Turn&&) = delete;
  ~Turn();

  // Whether this turn keeps the other writers off, or there was no hold to take one of.
  explicit operator bool() const { return !hold_ || held_; }

 private:
  friend class FileLock;
  Turn(std::shared_ptr<Hold> hold, Party party, bool wait, bool toRead = false);

  std::shared_ptr<Hold> hold_;
  bool held_ = false;
  bool toRead_ = false;
};

class FileLock::Look {
 public:
  Look(Look&& other) noexcept;
  Look& operator=(Look&&) = delete;
  ~Look();

  // Whether this look keeps the writers off, or there was no hold to take one of.
  explicit operator bool() const { return !hold_ || held_; }

 private:
  friend class FileLock;
  Look(std::shared_ptr<Hold> hold, Party party);

  std::shared_ptr<Hold> hold_;
  Party party_;
  bool held_ = false;
};

}  // namespace Tonmerk::Speech::Utils
