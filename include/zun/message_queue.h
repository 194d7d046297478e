#pragma once

#include <pthread.h>

#include <cstdint>
#include <deque>
#include <memory>

#include "zun/export.h"
#include "zun/message.h"

namespace Tonmerk::Speech::Utils {

// A bounded first-in, first-out queue of messages, safe to use from any thread. A sender never
// waits for room. Hosts are compiled against the data members and their order.
class ZUN_EXPORT MessageQueue {
 public:
  explicit MessageQueue(uint32_t capacity);
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // False, and the message is dropped, when it is null or the queue is full.
  bool SendMsg(std::shared_ptr<Message> msg);

  // Takes the oldest message, waiting for as long as there is none.
  std::shared_ptr<Message> ReceiveMsg();

 private:
  friend class MsgHandleThread;

  // Appends whatever it is given, however full the queue is.
  void ForceSendMsg(std::shared_ptr<Message> msg);
  void Withdraw(const Message* msg);
  void Clear();
  // In a child that fork() made, for a queue that a thread of the parent used: it is left behind
  // unlocked and untouched, and an empty one takes its place.
  void Forget();

  uint32_t capacity_;
  pthread_mutex_t queueMutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t queueCond_ = PTHREAD_COND_INITIALIZER;
  std::deque<std::shared_ptr<Message>> messages_;
};

}  // namespace Tonmerk::Speech::Utils
