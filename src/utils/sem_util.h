#pragma once

#include <semaphore.h>

#include <cstdint>

namespace Tonmerk::Speech::Utils {

class SemUtil {
 public:
  // Waits up to `ms` of the real-time clock for `sem`. Answers 0 when it was taken, and -1 with
  // errno set after a time-out or a signal.
  static int SemTimedWaitMs(sem_t& sem, uint32_t ms);
};

}  // namespace Tonmerk::Speech::Utils
