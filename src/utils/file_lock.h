// One process at a time on a file: the lock that keeps a second process off an engine's data
// directory. The system drops the lock when its holder ends, however it ends.
#pragma once

#include <memory>
#include <string>

namespace Tonmerk::Speech::Utils {

class FileLock {
 public:
  class Hold;

  enum class Outcome { kHeld, kBusy, kFailed };

  // Holds the lock of `path`, which is created where it is missing, for as long as any hold of
  // this process on it lives: holders within one process share it. kBusy, with no hold, while
  // another process has it, and kFailed when the file can be neither opened nor created for a
  // reason other than a folder that this process may not change. In such a folder it can change
  // nothing of what another process has, and holds nothing. Safe to call from any thread.
  static Outcome Take(const std::string& path, std::shared_ptr<Hold>& hold);
};

}  // namespace Tonmerk::Speech::Utils
