#include "zun/message_queue.h"

#include <memory>
#include <utility>

#include "platform/log.h"
#include "utils/auto_lock.h"
#include "utils/exception_barrier.h"

namespace Tonmerk::Speech::Utils {
namespace {
constexpr char kLogTag[] = "MessageQueue";
}  // namespace

MessageQueue::MessageQueue(uint32_t capacity) : capacity_(capacity) {}

MessageQueue::~MessageQueue() {
  const int mutexResult = pthread_mutex_destroy(&queueMutex_);
  if (pthread_cond_destroy(&queueCond_) != 0 || mutexResult != 0) {
    ZUN_LOGE("message queue deconstruct destroy cond failed");
  }
}

bool MessageQueue::SendMsg(std::shared_ptr<Message> msg) {
  const AutoLock lock(&queueMutex_);
  if (msg == nullptr || messages_.size() >= capacity_) {
    ZUN_LOGW("send message failed, msg queue full(qsize %{public}d)",
             static_cast<int>(messages_.size()));
    return false;
  }
  return RunGuarded("messagequeue push", [&] {
    messages_.push_back(std::move(msg));
    pthread_cond_signal(&queueCond_);
  });
}

std::shared_ptr<Message> MessageQueue::ReceiveMsg() {
  const AutoLock lock(&queueMutex_);
  while (messages_.empty()) pthread_cond_wait(&queueCond_, &queueMutex_);
  std::shared_ptr<Message> oldest = std::move(messages_.front());
  messages_.pop_front();
  return oldest;
}

void MessageQueue::ForceSendMsg(std::shared_ptr<Message> msg) {
  const AutoLock lock(&queueMutex_);
  messages_.push_back(std::move(msg));
  pthread_cond_signal(&queueCond_);
}

void MessageQueue::Withdraw(const Message* msg) {
  const AutoLock lock(&queueMutex_);
  std::erase_if(messages_, [msg](const auto& queued) { return queued.get() == msg; });
}

void MessageQueue::Forget() {
  queueMutex_ = PTHREAD_MUTEX_INITIALIZER;
  queueCond_ = PTHREAD_COND_INITIALIZER;
  // The messages, which a missing thread may have been taking out or putting in, are left as they
  // are, and never destroyed.
  RunGuarded("Forget", [this] { std::construct_at(&messages_); });
}

void MessageQueue::Clear() {
  const AutoLock lock(&queueMutex_);
  messages_.clear();
}

}  // namespace Tonmerk::Speech::Utils
