#include "zun/msg_handle_thread.h"

#include <sys/prctl.h>

#include <chrono>
#include <thread>
#include <utility>

#include "platform/log.h"
#include "utils/auto_lock.h"
#include "utils/exception_barrier.h"
#include "utils/make_shared.h"

namespace Tonmerk::Speech::Utils {
namespace {

constexpr char kLogTag[] = "MsgHandleThread";
constexpr std::chrono::seconds kSynTimeout(5);
constexpr std::chrono::milliseconds kOutOfMemoryPause(10);

// SynInfo has no room for a flag, so a message counts as handled once it has lost its SynInfo.
void WakeSender(Message& msg, SynInfo& synInfo) {
  const std::scoped_lock lock(synInfo.mutex);
  msg.synInfo.reset();
  synInfo.handled.notify_all();
}

}  // namespace

MsgHandleThread::MsgHandleThread(std::string name) : threadName_(std::move(name)) {}

MsgHandleThread::MsgHandleThread(std::shared_ptr<MessageQueue> outputQueue, std::string name)
    : outputQueue_(std::move(outputQueue)), threadName_(std::move(name)) {}

MsgHandleThread::MsgHandleThread(MsgHandleThread* peer, std::string name)
    : peerThread_(peer), threadName_(std::move(name)) {}

MsgHandleThread::~MsgHandleThread() {
  // A queue cannot be destroyed while a thread waits on it. What is pending has lost its handler.
  DiscardPendingMsgs();
  Stop();
}

bool MsgHandleThread::SendMsg(Message msg) {
  auto shared = MakeSharedNoThrow<Message>(std::move(msg));
  if (shared == nullptr) return false;
  msgQueue_.SendMsg(std::move(shared));
  return true;
}

bool MsgHandleThread::ForceSendMsg(Message msg) {
  return RunGuarded("ForceSendMsg",
                    [&] { msgQueue_.ForceSendMsg(std::make_shared<Message>(std::move(msg))); });
}

bool MsgHandleThread::SendSynMsg(std::shared_ptr<Message> msg) {
  if (msg == nullptr) return false;
  const auto synInfo = MakeSharedNoThrow<SynInfo>();
  if (synInfo == nullptr) {
    ZUN_LOGE("create sync info failed");
    return false;
  }
  msg->synInfo = synInfo;
  msgQueue_.SendMsg(msg);

  std::unique_lock lock(synInfo->mutex);
  if (!synInfo->handled.wait_for(lock, kSynTimeout, [&] { return msg->synInfo == nullptr; })) {
    ZUN_LOGW("send syn msg timeout");
    return false;
  }
  return true;
}

void MsgHandleThread::Stop(std::optional<uint32_t> quitMsgId) {
  LetGoOfParentsThread();
  const AutoLock lock(&threadMutex_);
  if (!started_) return;

  const auto quit = quitMsgId ? MakeSharedNoThrow<Message>(*quitMsgId) : nullptr;
  if (quit != nullptr) RunGuarded("Stop", [&] { msgQueue_.ForceSendMsg(quit); });
  // A null entry, which no sender can post, ends the loop whatever the handler makes of the quit.
  while (!RunGuarded("Stop", [this] { msgQueue_.ForceSendMsg(nullptr); })) {
    std::this_thread::sleep_for(kOutOfMemoryPause);
  }
  JoinLocked();

  // The loop may have ended before it came to either.
  msgQueue_.Withdraw(quit.get());
  msgQueue_.Withdraw(nullptr);
}

void MsgHandleThread::DiscardPendingMsgs() {
  LetGoOfParentsThread();
  // Waits out a Stop in progress, whose entries must stay in the queue.
  const AutoLock lock(&threadMutex_);
  msgQueue_.Clear();
}

void MsgHandleThread::LetGoOfParentsThread() {
  if (ForgetParentsThread()) msgQueue_.Forget();
}

void MsgHandleThread::Run() {
  if (!threadName_.empty()) prctl(PR_SET_NAME, threadName_.c_str());
  while (const std::shared_ptr<Message> msg = msgQueue_.ReceiveMsg()) {
    const std::shared_ptr<SynInfo> synInfo = msg->synInfo;
    const bool quit = RunGuarded("HandleMsg", false, [&] { return HandleMsg(*msg); });
    if (synInfo != nullptr) WakeSender(*msg, *synInfo);
    if (quit) break;
  }
}

bool MsgHandleThread::HandleMsg(Message& msg) {
  ZUN_LOGI("run thread %{public}u process msg %{public}u", Gettid(), msg.msgId);
  SendbackMsg(msg);
  return true;
}

void MsgHandleThread::SendbackMsg(Message msg) {
  if (peerThread_ != nullptr) {
    peerThread_->SendMsg(std::move(msg));
  } else if (outputQueue_ != nullptr) {
    if (auto shared = MakeSharedNoThrow<Message>(std::move(msg))) {
      outputQueue_->SendMsg(std::move(shared));
    }
  }
}

bool MsgHandleThread::ForceSendbackMsg(Message msg) {
  if (peerThread_ != nullptr) return peerThread_->ForceSendMsg(std::move(msg));
  return outputQueue_ == nullptr || RunGuarded("ForceSendbackMsg", [&] {
           outputQueue_->ForceSendMsg(std::make_shared<Message>(std::move(msg)));
         });
}

}  // namespace Tonmerk::Speech::Utils
