/*
 * Drives ZunTimerMgr with a clock that the tests move. The fixture is itself the observer:
 * OnTimerEvent notes the type of the expired timer and then runs an optional hook, through which a
 * test can set a timer or throw in the middle of a report. Pass has due timers reported through
 * CheckTimers, while the last test waits for the manager's own thread.
 */
#include <atomic>
#include <future>
#include <new>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "state/zun_timer_mgr.h"

namespace Tonmerk::Zun {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class TimerTest : public testing::Test, public ITimerObserver {
 protected:
  void OnTimerEvent(int32_t type, int32_t /*id*/, const ZunId& /*zunId*/) override {
    expired_.push_back(type);
    if (onExpiry_) onExpiry_();
  }

  void Pass(int64_t seconds) {
    now_ += seconds;
    timers_.CheckTimers();
  }

  std::atomic<int64_t> now_ = 1000;
  std::vector<int32_t> expired_;
  std::function<void()> onExpiry_;
  const ZunId id_{"engine"};
  // Has room for three timers. As the last member it is destroyed first, while the clock and the
  // list that its callbacks use still exist.
  ZunTimerMgr timers_{3, "timers", [this] { return now_.load(); }};
};

TEST_F(TimerTest, ReportsEachTimerOnceWhenItIsDue) {
  timers_.Start(*this);
  timers_.SetTimer(1, 20, id_);
  timers_.SetTimer(2, 10, id_);
  timers_.KillTimer(timers_.SetTimer(3, 5, id_));
  Pass(9);
  EXPECT_THAT(expired_, IsEmpty());
  Pass(1);
  EXPECT_THAT(expired_, ElementsAre(2));
  Pass(100);
  EXPECT_THAT(expired_, ElementsAre(2, 1));
}

TEST_F(TimerTest, GivesTheLowestFreeIdButNotOneBeingReported) {
  timers_.Start(*this);
  for (const int32_t expected : {0, 1, 2, ZunTimerMgr::kNoTimer}) {
    EXPECT_EQ(timers_.SetTimer(1, 10 + expected, id_), expected);
  }
  timers_.KillTimer(1);
  // During the report id 0 is still taken and id 1 is free after the kill. Once CheckTimers has
  // returned, 0 is free again.
  onExpiry_ = [&] { EXPECT_EQ(timers_.SetTimer(1, 10, id_), 1); };
  Pass(10);
  EXPECT_THAT(expired_, ElementsAre(1));
  EXPECT_EQ(timers_.SetTimer(1, 10, id_), 0);
}

TEST_F(TimerTest, TimersExistOnlyBetweenStartAndStop) {
  EXPECT_EQ(timers_.SetTimer(1, 10, id_), ZunTimerMgr::kNoTimer);
  timers_.Start(*this);
  timers_.Start(*this);
  timers_.SetTimer(2, 10, id_);
  timers_.Stop();
  EXPECT_EQ(timers_.SetTimer(3, 10, id_), ZunTimerMgr::kNoTimer);
  timers_.Start(*this);
  timers_.SetTimer(4, 10, id_);
  Pass(10);
  EXPECT_THAT(expired_, ElementsAre(4));
}

TEST_F(TimerTest, ItsThreadReportsUnaskedAndOutlivesAnObserverThatThrows) {
  std::promise<void> done;
  onExpiry_ = [&] {
    if (expired_.size() == 1) throw std::bad_alloc();
    done.set_value();
  };
  timers_.Start(*this);
  timers_.SetTimer(1, 0, id_);
  timers_.SetTimer(2, 60, id_);
  now_ += 60;
  done.get_future().wait();
  // The timer thread fills `expired_` without a lock, so the list is read after Stop.
  timers_.Stop();
  EXPECT_THAT(expired_, ElementsAre(1, 2));
}

}  // namespace
}  // namespace Tonmerk::Zun
