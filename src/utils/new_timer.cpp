#include "utils/new_timer.h"

#include <chrono>
#include <utility>

#include "platform/log.h"
#include "utils/exception_barrier.h"
#include "utils/time_util.h"

namespace Tonmerk {
namespace {

using Speech::Utils::Message;

constexpr char kLogTag[] = "NewTimer";
constexpr std::chrono::milliseconds kPollInterval(200);

}  // namespace

NewTimer::NewTimer(std::string name, MsgHandleThread* owner, int32_t timerId)
    : MsgHandleThread(owner, std::move(name)), timerId_(timerId) {
  running_ = Start() && ForceSendMsg(Message(NEW_TIMER_MSG_CHECK_TIMEOUT));
}

NewTimer::~NewTimer() {
  {
    const std::scoped_lock lock(sleepMutex_);
    stopping_ = true;
  }
  wakeUp_.notify_one();
  Stop(NEW_TIMER_MSG_QUIT);
}

bool NewTimer::SetTime(const timespec& deadline) {
  return running_ && ForceSendMsg(Message(NEW_TIMER_MSG_SET_TIME,
                                          static_cast<int32_t>(deadline.tv_sec), 0, ""));
}

bool NewTimer::HandleMsg(Message& msg) {
  switch (msg.msgId) {
    case NEW_TIMER_MSG_CHECK_TIMEOUT:
      // Without memory for the next check's message, the poll goes on from here.
      do {
        CheckTimeout();
      } while (SleepUntilNextCheck() && !ForceSendMsg(Message(NEW_TIMER_MSG_CHECK_TIMEOUT)));
      return false;
    case NEW_TIMER_MSG_SET_TIME:
      AddDeadline(msg.firstArg);
      return false;
    case NEW_TIMER_MSG_CLEAR:
      deadlines_.clear();
      return false;
    case NEW_TIMER_MSG_QUIT:
      return true;
    default:
      ZUN_LOGW("default, unhandled msg %{public}u", msg.msgId);
      return false;
  }
}

void NewTimer::AddDeadline(int32_t second) {
  // The owner has been promised its time-out, so a shortage of memory is waited out.
  while (!Speech::Utils::RunGuarded("SetTime", [&] { deadlines_.push_back(second); })) {
    if (!SleepUntilNextCheck()) return;
  }
}

void NewTimer::CheckTimeout() {
  if (deadlines_.empty()) return;
  const time_t now = Speech::Utils::TimeUtil::GetTime().tv_sec;
  std::erase_if(deadlines_, [&](int32_t deadline) {
    return deadline <= now &&
           ForceSendbackMsg(Message(NEW_TIMER_MSG_TIMEOUT, deadline, timerId_, ""));
  });
}

bool NewTimer::SleepUntilNextCheck() {
  std::unique_lock lock(sleepMutex_);
  return !wakeUp_.wait_for(lock, kPollInterval, [this] { return stopping_; });
}

}  // namespace Tonmerk
