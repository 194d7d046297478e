#include "state/zun_timer_mgr.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "platform/log.h"
#include "utils/exception_barrier.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN TimerMgr";

// The wall clock can be set at any moment, so no longer wait can be trusted.
constexpr std::chrono::seconds kCheckInterval{1};

}  // namespace

ZunTimerMgr::ZunTimerMgr(int32_t maxTimers, std::string threadName, Clock clock)
    : maxTimers_(maxTimers), threadName_(std::move(threadName)), clock_(std::move(clock)) {}

int64_t ZunTimerMgr::WallClock() {
  return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

void ZunTimerMgr::Start(ITimerObserver& observer) {
  const std::scoped_lock lock(mutex_);
  if (observer_ != nullptr) {
    ZUN_LOGE("status is not init");
    return;
  }
  try {
    thread_ = std::thread(&ZunTimerMgr::Run, this);
    observer_ = &observer;
  } catch (const std::system_error&) {
    ZUN_LOGE("create timer manager thread failed");
  }
}

void ZunTimerMgr::Stop() {
  {
    const std::scoped_lock reportLock(reportMutex_);
    const std::scoped_lock lock(mutex_);
    observer_ = nullptr;
    timers_.clear();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

int32_t ZunTimerMgr::SetTimer(int32_t type, int64_t seconds, const ZunId& zunId) {
  const std::scoped_lock lock(mutex_);
  if (observer_ == nullptr) {
    ZUN_LOGW("timer mgr not started");
    return kNoTimer;
  }
  const int32_t id = FindFreeId();
  if (id == kNoTimer) {
    ZUN_LOGW("no available id");
    return kNoTimer;
  }
  timers_.push_back({id, type, zunId, Now() + seconds});
  changed_.notify_all();
  return id;
}

void ZunTimerMgr::KillTimer(int32_t id) {
  const std::scoped_lock lock(mutex_);
  std::erase_if(timers_, [id](const TimerItem& timer) { return timer.id == id; });
}

void ZunTimerMgr::CheckTimers() {
  const std::scoped_lock reportLock(reportMutex_);
  std::unique_lock lock(mutex_);
  for (auto due = FindDue(); due != timers_.end(); due = FindDue()) {
    const TimerItem timer = std::move(*due);
    timers_.erase(due);
    reportedId_ = timer.id;
    ITimerObserver& observer = *observer_;
    lock.unlock();
    Speech::Utils::RunGuarded("OnTimerEvent",
                              [&] { observer.OnTimerEvent(timer.type, timer.id, timer.zunId); });
    lock.lock();
    reportedId_ = kNoTimer;
  }
}

void ZunTimerMgr::Run() {
  if (!threadName_.empty()) prctl(PR_SET_NAME, threadName_.c_str());
  std::unique_lock lock(mutex_);
  while (observer_ != nullptr) {
    if (timers_.empty()) {
      changed_.wait(lock);
    } else if (FindDue() == timers_.end()) {
      changed_.wait_for(lock, kCheckInterval);
    } else {
      lock.unlock();
      CheckTimers();
      lock.lock();
    }
  }
  ZUN_LOGI("timer finish waiting, now thread quit");
}

int32_t ZunTimerMgr::FindFreeId() const {
  for (int32_t id = 0; id < maxTimers_; ++id) {
    const bool running = std::ranges::find(timers_, id, &TimerItem::id) != timers_.end();
    if (!running && id != reportedId_) return id;
  }
  return kNoTimer;
}

std::vector<ZunTimerMgr::TimerItem>::iterator ZunTimerMgr::FindDue() {
  return std::ranges::find_if(
      timers_, [now = Now()](const TimerItem& timer) { return now >= timer.expireTime; });
}

}  // namespace Tonmerk::Zun
