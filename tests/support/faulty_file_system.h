#pragma once

#include <string>
#include <vector>

namespace Tonmerk::Testing {

// Breaks the file system below one folder, on purpose. To make each step of some work fail in turn:
//
//   for (int n = 1;; ++n) {
//     FaultyFileSystem disk(dir.Path());
//     disk.FailNth(FaultyFileSystem::kAny, n);
//     ...work, and check what it left...
//     if (disk.Faults() == 0) break;
//   }
//
// The test program defines open, write, fsync, close, rename, mkdir, unlink and rmdir, and their
// forms that take a folder (openat and so on), in place of the C library's, so this reaches every
// thread and libzun.so too. What stdio and the streams write is out of its reach, and so are
// WriteFile and ReadFile. One at a time; steer it from any thread.
class FaultyFileSystem {
 public:
  // The calls that change something, and the opens that read. Combine them with |.
  enum Call : unsigned {
    kCreate = 1 << 0,  // An open that may create or write.
    kWrite = 1 << 1,   // Struck, it still gets half of its bytes out, as on a disk that fills up.
    kSync = 1 << 2,    // Of a file or a folder.
    kClose = 1 << 3,   // Of a file opened for writing.
    kRename = 1 << 4,
    kMkdir = 1 << 5,
    kUnlink = 1 << 6,  // Also rmdir.
    kAny = (1 << 7) - 1,
    kRead = 1 << 7,  // An open of a file, not a folder, for reading alone. Not in kAny.
  };

  // Watches `dir`, an absolute path, and all below it. Nothing fails until it is told to.
  explicit FaultyFileSystem(const std::string& dir);
  ~FaultyFileSystem();
  FaultyFileSystem(const FaultyFileSystem&) = delete;
  FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

  // Each replaces the plan before it, and counts the given `calls` from now on, from 1.
  void FailNth(unsigned calls, int n);
  void FailFromNth(unsigned calls, int n);
  void FailEvery(unsigned calls) { FailFromNth(calls, 1); }
  void KillAtNth(unsigned calls, int n);  // SIGKILL, before the call takes effect.
  void StallNextCreate();                 // It waits for the next plan, and then succeeds.
  void Heal() { FailNth(0, 1); }

  // Takes what the folder holds now for lasting, and from then on follows what each sync makes
  // last: a file's content by syncing the file, and a folder's entries by syncing the folder.
  void FollowSyncs();
  // Puts the folder back as a power cut would leave it since FollowSyncs, which also starts over,
  // and heals the disk. A file whose content was never synced comes back empty. Call it while
  // nothing works in the folder or holds a file of it open.
  void CutPower();

  // From now on, whatever the plan, nothing outside the folder can be created, renamed or removed.
  // An attempt counts as a fault.
  void Confine();

  // False when no call has come to the stall within minutes.
  bool WaitUntilStalled() const;

  // How many calls were made to fail since construction.
  int Faults() const;

  // The calls so far, such as "rename /models/a.pb" (paths are relative to the folder); those that
  // were made to fail end with " FAILED".
  std::vector<std::string> History() const;
};

// The step of a sweep after step `n`, for a sweep that takes every `stride`th step from the first
// and also the first call of each kind, so that every kind of call still fails somewhere. `calls`
// is the History of the work done once without a fault. Past its end, which a run that was
// struck may well reach, the steps come one at a time.
int NextStep(const std::vector<std::string>& calls, int n, int stride);

}  // namespace Tonmerk::Testing
