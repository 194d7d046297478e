/*
 * Drives the message thread and the timer built on it, mostly through Worker, a subclass that runs
 * a given function on a message and then records its id. Messages sent before Start wait in the
 * queue, and the thread takes them in order until the handler returns true or a stop takes effect.
 * The recorded ids are read after Stop, when the thread no longer writes them. Latches and
 * semaphores fix the interleaving where a test depends on it.
 */
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <latch>
#include <memory>
#include <numeric>
#include <semaphore>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "support/log_capture.h"
#include "utils/new_timer.h"
#include "utils/time_util.h"
#include "zun/msg_handle_thread.h"

namespace Tonmerk::Speech::Utils {
namespace {

using testing::ElementsAre;
using Testing::LogCapture;

constexpr uint32_t kQuit = 1000;
constexpr uint32_t kCapacity = MsgHandleThread::kQueueCapacity;

class Worker : public MsgHandleThread {
 public:
  explicit Worker(std::function<void(Message&)> onMessage = [](Message&) {})
      : MsgHandleThread("AWorkerWithALongName"), onMessage_(std::move(onMessage)) {}
  // The thread has to end while this class is whole: it calls HandleMsg, which uses members that
  // are gone by the time the base destructor runs.
  ~Worker() override { Stop(kQuit); }

  std::vector<uint32_t> handled;  // Read it while the worker is stopped.

 private:
  bool HandleMsg(Message& msg) override {
    onMessage_(msg);
    // Not reached when onMessage_ throws, so such a message leaves no trace in the list.
    handled.push_back(msg.msgId);
    return msg.msgId == kQuit;
  }

  std::function<void(Message&)> onMessage_;
};

void Fill(MsgHandleThread& worker) {
  for (uint32_t id = 0; id < kCapacity; ++id) worker.SendMsg(Message(id));
}

TEST(Worker, FullQueueDropsOrdinaryMessagesButNotForcedOnes) {
  Worker worker;
  Fill(worker);
  const LogCapture log;
  // Dropped, yet the answer is still true; the log is what tells.
  EXPECT_TRUE(worker.SendMsg(Message(777)));
  EXPECT_TRUE(log.Contains("send message failed, msg queue full(qsize 100)"));
  EXPECT_TRUE(worker.ForceSendMsg(Message(kCapacity)));

  ASSERT_TRUE(worker.Start());
  // Stop without an id lets the queued messages be handled first and shows HandleMsg no message of
  // its own.
  worker.Stop();
  std::vector<uint32_t> expected(kCapacity + 1);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(worker.handled, expected);
}

TEST(Worker, StopsWhileItsQueueIsKeptFull) {
  // A handled message puts itself back and message 0 adds one more, so a quit sent like an
  // ordinary message could be dropped for lack of room.
  Worker worker([&](Message& msg) {
    worker.SendMsg(msg);
    if (msg.msgId == 0) worker.SendMsg(Message(1));
  });
  Fill(worker);
  worker.Start();
  worker.Stop(kQuit);
  EXPECT_EQ(worker.handled.back(), kQuit);
}

// A quit left in the queue would end a later run before its messages. The first run records one
// kQuit although two were sent.
TEST(Worker, NoQuitOutlivesItsThread) {
  Worker worker;
  worker.Stop(kQuit);  // Never started.
  worker.SendMsg(Message(kQuit));
  worker.Start();
  worker.Stop(kQuit);  // The loop ends before it comes to this one.

  worker.SendMsg(Message(1));
  worker.DiscardPendingMsgs();
  worker.SendMsg(Message(2));
  worker.Start();
  worker.Stop(kQuit);  // The loop ends on this one.

  worker.Start();
  worker.SendMsg(Message(3));
  worker.Stop();
  EXPECT_THAT(worker.handled, ElementsAre(kQuit, 2, kQuit, 3));
}

TEST(Worker, CanBeStoppedFromSeveralThreadsAtOnce) {
  Worker worker;
  for (int round = 0; round < 50; ++round) {
    worker.Start();
    // Joined at the end of the round, before the next Start.
    const std::jthread other([&] { worker.Stop(kQuit); });
    worker.Stop(kQuit);
  }
  EXPECT_EQ(worker.handled, std::vector(50, kQuit));
}

TEST(Worker, DestroyedWhileIdleTakesItsThreadWithIt) {
  for (int round = 0; round < 200; ++round) {
    MsgHandleThread worker("");
    ASSERT_TRUE(worker.Start());
    for (int i = 0; i < round; ++i) std::this_thread::yield();  // Lets it get as far as waiting.
  }
}

// Keeps a thread that logs a full queue in the log, and so holding the queue, until it is let go.
struct FullQueueLog {
  static void Hold(Platform::LogLevel /*level*/, const char* /*tag*/, const char* text) {
    if (std::string_view(text).find("msg queue full") == std::string_view::npos) return;
    holding.release();
    letGo.acquire();
  }
  static inline std::binary_semaphore holding{0};
  static inline std::binary_semaphore letGo{0};
};

TEST(Worker, AChildThatForkMadeLetsGoOfItsParentsWorkerWhateverItsThreadsHold) {
  std::counting_semaphore<> busy{0};
  std::counting_semaphore<> handled{0};
  auto worker = std::make_unique<Worker>([&](Message&) {
    busy.release();
    handled.acquire();
  });
  ASSERT_TRUE(worker->Start());
  Fill(*worker);
  busy.acquire();
  worker->SendMsg(Message(kCapacity));  // In the place of the first, which the worker has taken.
  const Platform::LogSink previous = Platform::SetLogSink(FullQueueLog::Hold);
  std::jthread sender([&] { worker->SendMsg(Message(kCapacity + 1)); });
  FullQueueLog::holding.acquire();

  const pid_t child = fork();
  if (child == 0) {
    // The child has only the thread that forked. The worker and the sender holding the queue do
    // not exist there, so waiting for either would hang. _exit then skips destructors such as the
    // sender's, which would join.
    worker.reset();
    _exit(0);
  }
  FullQueueLog::letGo.release();
  sender.join();
  Platform::SetLogSink(previous);
  int status = 1;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // One permit for each of messages 0 to 100; message 101 was dropped.
  handled.release(kCapacity + 1);
  worker->Stop();
  EXPECT_EQ(worker->handled.size(), kCapacity + 1);
}

TEST(Worker, AnExceptionCostsOnlyItsMessage) {
  const LogCapture log;
  Worker worker([](Message& msg) {
    if (msg.msgId != 2) throw std::runtime_error("broken");
  });
  worker.Start();
  worker.SendMsg(Message(1));
  worker.SendMsg(Message(2));
  // The handler throws on kQuit as well, so the thread has to end without an answer from
  // HandleMsg.
  worker.Stop(kQuit);
  EXPECT_THAT(worker.handled, ElementsAre(2));
  EXPECT_TRUE(log.Contains("broken"));
}

TEST(Worker, SynchronousSendReturnsOnlyWithTheHandlersAnswer) {
  Worker worker([](Message& msg) {
    for (int i = 0; i < 100; ++i) {
      msg.synInfo->handled.notify_all();  // As a spurious wake-up would.
      std::this_thread::yield();
    }
    char name[16] = "";
    prctl(PR_GET_NAME, name);
    msg.text = name;
  });
  worker.Start();
  EXPECT_FALSE(worker.SendSynMsg(nullptr));
  for (const uint32_t id : {1U, kQuit}) {
    const auto msg = std::make_shared<Message>(id);
    EXPECT_TRUE(worker.SendSynMsg(msg));
    // Linux keeps 15 characters of a thread name. The text also shows that the handler worked on
    // the caller's own message, and that the message ending the loop is answered too.
    EXPECT_EQ(msg->text, "AWorkerWithALon");
  }
}

TEST(Worker, SynchronousSendTimesOutAndIsHandledSafelyLater) {
  const LogCapture log;
  Worker worker;
  // No thread runs, so nobody answers. The caller's pointer is gone when the message is handled
  // later, so the queue must share ownership of it.
  EXPECT_FALSE(worker.SendSynMsg(std::make_shared<Message>(1)));
  EXPECT_TRUE(log.Contains("send syn msg timeout"));
  worker.Start();
  worker.Stop();
  EXPECT_THAT(worker.handled, ElementsAre(1));
}

TEST(Worker, ByDefaultPassesOneMessageOnAndEnds) {
  const auto output = std::make_shared<MessageQueue>(1);
  MsgHandleThread last(output, "");
  MsgHandleThread first(&last, "");
  first.Start();
  last.Start();
  first.SendMsg(Message(7, 8, 9, "text"));
  first.Join();
  last.Join();
  const auto reply = output->ReceiveMsg();
  EXPECT_EQ(std::tie(reply->msgId, reply->firstArg, reply->secondArg, reply->text),
            std::make_tuple(7U, 8, 9, "text"));
}

TEST(NewTimer, ReportsEveryDueDeadlineHoweverFullTheQueues) {
  constexpr int kTimerId = 42;
  constexpr int kDue = 3 * kCapacity;
  std::latch arrived(kDue);
  std::latch allSet(1);
  std::vector<int> reported;
  Worker owner([&](Message& msg) {
    // Holds the owner back until the deadlines are set, so 300 reports meet a queue that is all
    // but full, and SetTime cannot count on the owner to make room.
    allSet.wait();
    if (msg.secondArg != kTimerId) return;
    EXPECT_EQ(msg.msgId, NEW_TIMER_MSG_TIMEOUT);
    reported.push_back(msg.firstArg);
    arrived.count_down();
  });
  Fill(owner);
  owner.Start();

  std::vector<int> expected;
  {
    NewTimer timer("Timer", &owner, kTimerId);
    const time_t now = TimeUtil::GetTime().tv_sec;
    EXPECT_TRUE(timer.SetTime({.tv_sec = now + 3600}));
    for (int age = 0; age < kDue; ++age) {
      // Only whole seconds count: with the nanoseconds, the deadline of age 0 would not be due yet
      // and would come after older ones. Reports arrive in the order set, here latest deadline
      // first.
      EXPECT_TRUE(timer.SetTime({.tv_sec = now - age, .tv_nsec = 999'999'999}));
      expected.push_back(now - age);
    }
    allSet.count_down();
    arrived.wait();
  }
  // The timer, which points to the owner, is already gone. Stopping the owner's thread makes it
  // possible to read reported.
  owner.Stop();
  EXPECT_EQ(reported, expected);
}

TEST(NewTimer, PromisesNothingWithoutAThread) {
  pthread_attr_t usual;
  pthread_attr_t impossible;
  pthread_getattr_default_np(&usual);
  pthread_attr_init(&impossible);
  // A stack of 2^62 bytes cannot be had, so the timer's thread is not created. The usual defaults
  // return right after the constructor, for the threads of later tests.
  pthread_attr_setstacksize(&impossible, size_t{1} << 62);
  ASSERT_EQ(pthread_setattr_default_np(&impossible), 0);
  Worker owner;
  NewTimer timer("Timer", &owner, 1);
  pthread_setattr_default_np(&usual);
  EXPECT_FALSE(timer.SetTime({}));
}

TEST(NewTimer, ClearDropsTheDeadlinesSetBeforeIt) {
  const auto output = std::make_shared<MessageQueue>(1);
  MsgHandleThread owner(output, "");
  owner.Start();
  NewTimer timer("Timer", &owner, 1);
  timer.Stop();  // So that no check comes between the next three messages.
  EXPECT_TRUE(timer.SetTime({.tv_sec = -1}));
  timer.SendMsg(Message(NEW_TIMER_MSG_CLEAR));
  EXPECT_TRUE(timer.SetTime({.tv_sec = -2}));
  timer.Start();
  // The owner passes on just its first message, so a -1 that survived the clear would arrive here
  // instead.
  EXPECT_EQ(output->ReceiveMsg()->firstArg, -2);
  owner.Join();
}

}  // namespace
}  // namespace Tonmerk::Speech::Utils
