// Hosts were compiled against the messages, queues, workers and key-store interfaces as they are
// copied below. A host reaches into the library's objects, and the library into the host's, by
// these member offsets and virtual-function slots, so none of them may move.
#include <pthread.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include <gmock/gmock.h>

#include "zun/key_store.h"
#include "zun/msg_handle_thread.h"

namespace Tonmerk::Speech::Utils {
namespace {

// What hosts hold. Never edit these to make a test pass.
namespace Host {

struct Message {
  uint32_t msgId;
  int32_t firstArg;
  int32_t secondArg;
  float floatArg;
  std::string text;
  std::shared_ptr<void> payload;
  std::shared_ptr<void> payload2;
  uint64_t userValue;
  int32_t senderId;
  std::shared_ptr<void> synInfo;
};

struct MessageQueue {
  uint32_t capacity;
  pthread_mutex_t queueMutex;
  pthread_cond_t queueCond;
  std::deque<std::shared_ptr<Message>> messages;
};

struct MsgHandleThread {
  const void* vtable;
  pthread_t threadId;
  bool started;
  pthread_mutex_t threadMutex;
  std::shared_ptr<MessageQueue> outputQueue;
  MessageQueue msgQueue;
  void* peerThread;
  std::string threadName;
};

}  // namespace Host

#define ZUN_SAME_PLACE(member) \
  static_assert(offsetof(Message, member) == offsetof(Host::Message, member), #member)
ZUN_SAME_PLACE(msgId);
ZUN_SAME_PLACE(firstArg);
ZUN_SAME_PLACE(secondArg);
ZUN_SAME_PLACE(floatArg);
ZUN_SAME_PLACE(text);
ZUN_SAME_PLACE(payload);
ZUN_SAME_PLACE(payload2);
ZUN_SAME_PLACE(userValue);
ZUN_SAME_PLACE(senderId);
ZUN_SAME_PLACE(synInfo);
#undef ZUN_SAME_PLACE
static_assert(sizeof(Message) == sizeof(Host::Message));
static_assert(sizeof(MessageQueue) == sizeof(Host::MessageQueue));
static_assert(sizeof(MsgHandleThread) == sizeof(Host::MsgHandleThread));

// The private members of a live object, as a host's code sees them.
template <typename HostType, typename T>
const HostType& AsHostSees(const T& object) {
  return *static_cast<const HostType*>(static_cast<const void*>(&object));
}

TEST(SharedLayout, QueuesAndWorkersKeepTheirMembersInPlace) {
  MessageQueue queue(7);
  ASSERT_TRUE(queue.SendMsg(std::make_shared<Message>(5, 6, 7, "text")));
  const auto& hostQueue = AsHostSees<Host::MessageQueue>(queue);
  EXPECT_EQ(hostQueue.capacity, 7U);
  ASSERT_EQ(hostQueue.messages.size(), 1U);
  EXPECT_EQ(hostQueue.messages.front()->text, "text");

  const auto output = std::make_shared<MessageQueue>(1);
  MsgHandleThread replier(output, "replier");
  MsgHandleThread worker(&replier, "worker");
  ASSERT_TRUE(worker.Start());
  worker.SendMsg(Message(9));
  worker.Join();  // The default handler passes its first message on, then ends.

  const auto& hostReplier = AsHostSees<Host::MsgHandleThread>(replier);
  const auto& hostWorker = AsHostSees<Host::MsgHandleThread>(worker);
  EXPECT_EQ(hostReplier.outputQueue.get(), static_cast<void*>(output.get()));
  EXPECT_EQ(hostReplier.peerThread, nullptr);
  EXPECT_EQ(hostReplier.threadName, "replier");
  EXPECT_EQ(hostReplier.msgQueue.capacity, MsgHandleThread::kQueueCapacity);
  ASSERT_EQ(hostReplier.msgQueue.messages.size(), 1U);
  EXPECT_EQ(hostReplier.msgQueue.messages.front()->msgId, 9U);
  EXPECT_EQ(hostWorker.peerThread, &replier);
  EXPECT_EQ(hostWorker.outputQueue, nullptr);
  EXPECT_FALSE(hostWorker.started);

  ASSERT_TRUE(worker.Start());
  EXPECT_TRUE(hostWorker.started);
  EXPECT_EQ(static_cast<uint32_t>(hostWorker.threadId), worker.Gettid());
  worker.SendMsg(Message(10));
  worker.Join();
}

// Which entry of its class's virtual table a call through `function` takes, the two entries of the
// destructor being 0 and 1. This is the Itanium C++ ABI's form of such a pointer, and Arm's
// variant.
template <typename Function>
ptrdiff_t SlotOf(Function function) {
  struct {
    ptrdiff_t address;
    ptrdiff_t adjustment;
  } raw;
  static_assert(sizeof(raw) == sizeof(function));
  std::memcpy(&raw, &function, sizeof(raw));
#if defined(__aarch64__) || defined(__arm__)
  const bool isVirtual = (raw.adjustment & 1) != 0;
  const ptrdiff_t offset = raw.address;
#else
  const bool isVirtual = (raw.address & 1) != 0;
  const ptrdiff_t offset = raw.address - 1;
#endif
  return isVirtual ? offset / static_cast<ptrdiff_t>(sizeof(void*)) : -1;
}

// Its protected functions, named where they may be.
struct WorkerSlots : MsgHandleThread {
  static std::vector<ptrdiff_t> Slots() {
    return {SlotOf(&WorkerSlots::Run), SlotOf(&WorkerSlots::HandleMsg),
            SlotOf(&WorkerSlots::SendbackMsg)};
  }
};

TEST(SharedLayout, VirtualFunctionsKeepTheirSlots) {
  using MediaMetaPtr = std::shared_ptr<Zelkor::Media::Utils::MediaMeta>;
  EXPECT_THAT(WorkerSlots::Slots(), testing::ElementsAre(2, 3, 4));
  EXPECT_EQ(SlotOf(&IVeskListener::Encrypt), 2);
  EXPECT_EQ(SlotOf(&IVeskListener::Decrypt), 3);
  EXPECT_EQ(SlotOf(static_cast<int32_t (IKeyStore::*)(const std::string&, const std::string&)>(
                &IKeyStore::Encrypt)),
            2);
  EXPECT_EQ(SlotOf(static_cast<int32_t (IKeyStore::*)(uint8_t*, int32_t, const std::string&)>(
                &IKeyStore::Encrypt)),
            3);
  EXPECT_EQ(SlotOf(static_cast<int32_t (IKeyStore::*)(const std::string&, uint8_t*, uint32_t&)>(
                &IKeyStore::Decrypt)),
            4);
  EXPECT_EQ(SlotOf(static_cast<int32_t (IKeyStore::*)(const std::string&, uint8_t*, uint32_t&,
                                                      MediaMetaPtr)>(&IKeyStore::Decrypt)),
            5);
}

}  // namespace
}  // namespace Tonmerk::Speech::Utils
