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
  // False when the thread was started by the parent of this process, which fork() made: it is
  // not there to join, and is only forgotten.
  bool JoinLocked();

  pthread_t threadId_{};
  bool started_ = false;
  pthread_mutex_t threadMutex_ = PTHREAD_MUTEX_INITIALIZER;  // Held while starting and joining.
};

}  // namespace Tonmerk::Speech::Utils
