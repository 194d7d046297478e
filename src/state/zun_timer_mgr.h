#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/zun_state.h"

namespace Tonmerk::Zun {

class ITimerObserver {
 public:
  virtual ~ITimerObserver() = default;

  // May set and kill timers. `id` is given to no other timer until this has returned, so an owner
  // that has replaced the timer meanwhile can tell that the news is stale.
  virtual void OnTimerEvent(int32_t type, int32_t id, const ZunId& zunId) = 0;
};

// One-shot timers in whole seconds of the wall clock, which keeps running while a device sleeps.
// A thread of its own reports each within a second of its expiry, and is idle while there is none.
// Start and Stop are the owner's; all else is safe from any thread.
class ZunTimerMgr {
 public:
  using Clock = std::function<int64_t()>;  // Seconds since the epoch. Called from any thread.

  static constexpr int32_t kNoTimer = -1;

  ZunTimerMgr(int32_t maxTimers, std::string threadName, Clock clock = WallClock);
  ~ZunTimerMgr() { Stop(); }

  static int64_t WallClock();
  int64_t Now() const { return clock_(); }

  // `observer` must live until Stop.
  void Start(ITimerObserver& observer);

  // Waits for a report under way, and drops the other timers unreported. Not from the observer.
  void Stop();

  // Answers the lowest free id, or kNoTimer when there is none or the manager is not started.
  int32_t SetTimer(int32_t type, int64_t seconds, const ZunId& zunId);

  // Does nothing unless `id` is running.
  void KillTimer(int32_t id);

  // When this returns, every timer that is due has been reported. Not from the observer.
  void CheckTimers();

 private:
  struct TimerItem {
    int32_t id;
    int32_t type;
    ZunId zunId;
    int64_t expireTime;
  };

  void Run();

  // With `mutex_` held.
  int32_t FindFreeId() const;
  std::vector<TimerItem>::iterator FindDue();

  const int32_t maxTimers_;
  const std::string threadName_;
  const Clock clock_;

  std::mutex reportMutex_;  // Held while the observer runs. Taken before `mutex_`.
  std::mutex mutex_;
  std::condition_variable changed_;
  ITimerObserver* observer_ = nullptr;  // Set between Start and Stop.
  std::vector<TimerItem> timers_;       // In the order in which they were set.
  int32_t reportedId_ = kNoTimer;       // The timer that the observer is being told of.

  std::thread thread_;
};

}  // namespace Tonmerk::Zun
