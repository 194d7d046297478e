#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "zun/msg_handle_thread.h"

namespace Tonmerk {

enum NewTimerMsgId : int32_t {
  NEW_TIMER_MSG_CHECK_TIMEOUT = 1,
  NEW_TIMER_MSG_SET_TIME = 2,  // firstArg: the deadline's second.
  NEW_TIMER_MSG_TIMEOUT = 3,   // To the owner. firstArg: the deadline's second; secondArg: timerId.
  NEW_TIMER_MSG_CLEAR = 4,     // Drops every deadline.
  NEW_TIMER_MSG_QUIT = 5,
};

// A worker that looks at its deadlines five times a second and sends its owner one
// NEW_TIMER_MSG_TIMEOUT for each that has come. No deadline or time-out is lost to a full queue.
class NewTimer final : public Speech::Utils::MsgHandleThread {
 public:
  // Runs from construction to destruction, which does not wait for the next look. `owner` must
  // outlive the timer.
  NewTimer(std::string name, MsgHandleThread* owner, int32_t timerId);
  ~NewTimer() override;

  // False when it could not be started: no deadline is then ever reported.
  bool IsRunning() const { return running_; }

  // Adds a deadline on the monotonic clock; only its whole seconds count. From any thread.
  // False when the timer is not running or memory is short: no time-out will come for it.
  [[nodiscard]] bool SetTime(const timespec& deadline);

 private:
  bool HandleMsg(Speech::Utils::Message& msg) override;
  void AddDeadline(int32_t second);
  void CheckTimeout();
  bool SleepUntilNextCheck();  // False, at once, when the timer is being destroyed.

  const int32_t timerId_;
  bool running_ = false;
  std::vector<int32_t> deadlines_;  // Only the timer's thread touches it.

  std::mutex sleepMutex_;
  std::condition_variable wakeUp_;
  bool stopping_ = false;
};

}  // namespace Tonmerk
