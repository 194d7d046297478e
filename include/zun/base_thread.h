#pragma once

#include <pthread.h>

#include <cstdint>

#include "zun/export.h"

namespace Tonmerk::Speech::Utils {

// Owns one thread, which executes Run(). Hosts are compiled against the data members, the virtual
// functions and their order.
class ZUN_EXPORT BaseThread {
 public:
  BaseThread() = default;
  // Detaches a thread that was not joined; it does not stop it.
  virtual ~BaseThread();
  BaseThread(const BaseThread&) = delete;
  BaseThread& operator=(const BaseThread&) = delete;

  // False when the system has no thread to give. May be called again once the thread was joined.
  bool Start();

  // Waits for Run() to return. Does nothing when no thread was started.
  void Join();

  // Identifies the thread in log lines.
  uint32_t Gettid() const;

 protected:
  virtual void Run() = 0;

 private:
  friend class MsgHandleThread;

  static void* RunInThread(void* self);
  void JoinLocked();
  // True, once, in a child that fork() made without exec, for an object whose thread ran in the
  // parent at the fork: the object then no longer counts as started. None of the parent's threads
  // is here, and any of them may have held its lock, so this takes none, and only leaves the
  // lock's state behind for a fresh one.
  bool ForgetParentsThread();

  pthread_t threadId_{};
  bool started_ = false;
  pthread_mutex_t threadMutex_ = PTHREAD_MUTEX_INITIALIZER;  // Held while starting and joining.
};

}  // namespace Tonmerk::Speech::Utils
