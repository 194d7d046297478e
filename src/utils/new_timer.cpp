#include "utils/new_timer.h"

#include <chrono>
#include <utility>

#include "platform/log.h"
#include "utils/time_util.h"

namespace Tonmerk {
namespace {

using Speech::Utils::Message;

constexpr char kLogTag[] = "NewTimer";
constexpr std::chrono::milliseconds kPollInterval(200);

}  // namespace

NewTimer::NewTimer(std::string name, MsgHandleThread* owner, int32_t timerId)
    : MsgHandleThread(owner, std::move(name)), timerId_(timerId) {
  running_ = Start();
  ForceSendMsg(Message(NEW_TIMER_MSG_CHECK_TIMEOUT));
}

NewTimer::~NewTimer() {
  {
    const std::scoped_lock lock(sleepMutex_);
    stopping_ = true;
  }
  wakeUp_.notify_one();
  Stop(NEW_TIMER_MSG_QUIT);
}

void NewTimer::SetTime(const timespec& deadline) {
  ForceSendMsg(Message(NEW_TIMER_MSG_SET_TIME, static_cast<int32_t>(deadline.tv_sec), 0, ""));
}

bool NewTimer::HandleMsg(Message& msg) {
  switch (msg.msgId) {
    case NEW_TIMER_MSG_CHECK_TIMEOUT:
      CheckTimeout();
      SleepUntilNextCheck();
      ForceSendMsg(Message(NEW_TIMER_MSG_CHECK_TIMEOUT));
      return false;
    case NEW_TIMER_MSG_SET_TIME:
      deadlines_.push_back(msg.firstArg);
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

void NewTimer::CheckTimeout() {
  if (deadlines_.empty()) return;
  const time_t now = Speech::Utils::TimeUtil::GetTime().tv_sec;
  std::erase_if(deadlines_, [&](int32_t deadline) {
    return deadline <= now &&
           ForceSendbackMsg(Message(NEW_TIMER_MSG_TIMEOUT, deadline, timerId_, ""));
  });
}

void NewTimer::SleepUntilNextCheck() {
  std::unique_lock lock(sleepMutex_);
  wakeUp_.wait_for(lock, kPollInterval, [this] { return stopping_; });
}

}  // namespace Tonmerk
