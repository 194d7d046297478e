#pragma once

#include <chrono>
#include <cstdint>

namespace Tonmerk::Speech::Utils {

// A stopwatch on the monotonic clock that runs from its construction. Readings are truncated.
class AutoTimer {
 public:
  void Reset() { startTime_ = Clock::now(); }

  int64_t TimeElapseUs() const {
    return (Clock::now() - startTime_) / std::chrono::microseconds(1);
  }
  int64_t TimeElapseMs() const {
    return (Clock::now() - startTime_) / std::chrono::milliseconds(1);
  }

 private:
  using Clock = std::chrono::steady_clock;

  Clock::time_point startTime_ = Clock::now();
};

}  // namespace Tonmerk::Speech::Utils
