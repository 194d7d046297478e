// One process at a time on a folder: the lock that keeps a second process off an engine's data
// directory. The system drops the lock when its holder ends, however it ends.
#pragma once

#include <memory>
#include <string>

namespace Tonmerk::Speech::Utils {

class FileLock {
 public:
  class Hold;

  enum class Outcome { kHeld, kBusy, kFailed };

  // Holds the lock of the folder `dir` for as long as any hold of this process on it lives:
  // holders within one process share it, whatever path they reach the folder by. kBusy, with no
  // hold, while another process has it, a process forked from the holder included. The folder
  // itself is locked, so that nothing is made in it, and one that may only be read is locked too.
  // kFailed when the folder cannot be opened or locked otherwise. Safe to call from any thread.
  static Outcome Take(const std::string& dir, std::shared_ptr<Hold>& hold);
};

}  // namespace Tonmerk::Speech::Utils
