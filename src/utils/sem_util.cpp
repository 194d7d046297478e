#include "utils/sem_util.h"

#include <chrono>
#include <ctime>

namespace Tonmerk::Speech::Utils {

int SemUtil::SemTimedWaitMs(sem_t& sem, uint32_t ms) {
  using namespace std::chrono;
  const nanoseconds end = system_clock::now().time_since_epoch() + milliseconds(ms);
  const timespec deadline = {.tv_sec = end / seconds(1), .tv_nsec = (end % seconds(1)).count()};
  return sem_timedwait(&sem, &deadline);
}

}  // namespace Tonmerk::Speech::Utils
