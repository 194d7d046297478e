#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zun/base_thread.h"
#include "zun/export.h"
#include "zun/message.h"
#include "zun/message_queue.h"

namespace Tonmerk::Speech::Utils {

// A worker: a thread that handles the messages of its own queue one at a time, in order.
//
//   class Replies : public MsgHandleThread {
//    public:
//     Replies() : MsgHandleThread("Replies") { Start(); }
//     ~Replies() override { Stop(); }
//
//    private:
//     bool HandleMsg(Message& msg) override { ...; return false; }
//   };
//
// The class that overrides HandleMsg stops the worker in its own destructor at the latest. Any
// thread may send, also while the worker is stopped: the messages then wait for the next Start().
// Hosts are compiled against the data members, the virtual functions and their order.
class ZUN_EXPORT MsgHandleThread : public BaseThread {
 public:
  static constexpr uint32_t kQueueCapacity = 100;

  // What the worker sends back goes nowhere, to `outputQueue`, or to `peer`, which must outlive it.
  // The system shows the first 15 characters of `name`.
  explicit MsgHandleThread(std::string name);
  MsgHandleThread(std::shared_ptr<MessageQueue> outputQueue, std::string name);
  MsgHandleThread(MsgHandleThread* peer, std::string name);

  // Ends a thread that still waits for messages. By now it is too late for one that is handling
  // any.
  ~MsgHandleThread() override;

  // Posts a message. A full queue drops it with a warning, and the answer is true all the same:
  // false means that there was no memory for it.
  bool SendMsg(Message msg);

  // Posts a message that must not be dropped: a full queue grows to take it. Only for messages
  // whose number is bounded in some other way. False when there was no memory for it.
  bool ForceSendMsg(Message msg);

  // Posts `msg` and waits up to five seconds. True once it has been handled; what the handler wrote
  // into it can then be read. After false it may still be handled later, so leave it alone.
  bool SendSynMsg(std::shared_ptr<Message> msg);

  // Lets the worker handle all that was posted before, then a message `quitMsgId` if one is given,
  // and joins its thread. Works however full the queue is, does nothing to a worker that is not
  // started, and leaves nothing behind that would end the next thread. Any thread but the worker's
  // own may call it.
  void Stop(std::optional<uint32_t> quitMsgId = std::nullopt);

  // Drops the messages that wait for a stopped worker, so that its next thread starts afresh.
  void DiscardPendingMsgs();

 protected:
  void Run() override;

  // Handles one message on the worker's thread; true ends that thread. An exception is logged and
  // costs only this message. By default the first message is sent back and the thread ends.
  virtual bool HandleMsg(Message& msg);

  // Posts a result to the peer or the output queue, which drop it when they are full.
  virtual void SendbackMsg(Message msg);

  // The same for a result that must not be dropped; see ForceSendMsg.
  bool ForceSendbackMsg(Message msg);

 private:
  // In a child that fork() made, a worker whose thread ran in the parent is forgotten, with what
  // it was sent, and is then a stopped worker of this process.
  void LetGoOfParentsThread();

  std::shared_ptr<MessageQueue> outputQueue_;
  MessageQueue msgQueue_{kQueueCapacity};
  MsgHandleThread* peerThread_ = nullptr;
  std::string threadName_;
};

}  // namespace Tonmerk::Speech::Utils
