#pragma once

#include <pthread.h>

namespace Tonmerk::Speech::Utils {

// Holds a POSIX mutex, if it is given one, for a scope. It serves the types whose layout is shared
// with hosts; other code uses std::mutex and std::scoped_lock.
class AutoLock {
 public:
  explicit AutoLock(pthread_mutex_t* mutex) : mutex_(mutex) {
    if (mutex_ != nullptr) pthread_mutex_lock(mutex_);
  }

  ~AutoLock() {
    if (mutex_ != nullptr) pthread_mutex_unlock(mutex_);
  }

  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

}  // namespace Tonmerk::Speech::Utils
