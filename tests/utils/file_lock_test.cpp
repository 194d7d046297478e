#include "utils/file_lock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/files.h"

namespace Tonmerk::Speech::Utils {
namespace {

// What `work` answers on a thread of its own.
template <typename Work>
auto OnAnotherThread(Work work) {
  return std::async(std::launch::async, work).get();
}

class FileLockTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(FileLock::Take(dir_.Path(), hold_), FileLock::Outcome::kHeld); }

  bool OthersMayLook(FileLock::Party party = FileLock::kAlone) {
    return OnAnotherThread([&] { return static_cast<bool>(FileLock::TryLook(hold_, party)); });
  }
  bool OthersMayWrite(FileLock::Party party = FileLock::kAlone) {
    return OnAnotherThread([&] { return static_cast<bool>(FileLock::TryTurn(hold_, party)); });
  }

  const Testing::TempDir dir_;
  std::shared_ptr<FileLock::Hold> hold_;
};

TEST_F(FileLockTest, LooksKeepOtherThreadsFromWritingAndNeverFromLooking) {
  {
    const FileLock::Look look = FileLock::TryLook(hold_);
    ASSERT_TRUE(look);
    EXPECT_TRUE(OthersMayLook());
    EXPECT_FALSE(OthersMayWrite());
    // The thread's own looks keep nothing of its own off.
    const FileLock::Look again = FileLock::TryLook(hold_);
    EXPECT_TRUE(again);
    EXPECT_TRUE(FileLock::TryTurn(hold_));
    EXPECT_TRUE(FileLock::TakeTurn(hold_));
    EXPECT_FALSE(OthersMayWrite());
  }
  EXPECT_TRUE(OthersMayWrite());

  // A turn that waits goes on once the look has ended.
  std::optional<FileLock::Look> look(FileLock::TryLook(hold_));
  std::future<bool> writing = std::async(
      std::launch::async, [this] { return static_cast<bool>(FileLock::TakeTurn(hold_)); });
  look.reset();
  EXPECT_TRUE(writing.get());
}

TEST_F(FileLockTest, ATurnKeepsOtherThreadsFromLookingAndWriting) {
  {
    const FileLock::Turn turn = FileLock::TakeTurn(hold_);
    ASSERT_TRUE(turn);
    const FileLock::Look look = FileLock::TryLook(hold_);
    EXPECT_TRUE(look);
    EXPECT_TRUE(FileLock::TryLook(hold_));
    EXPECT_TRUE(FileLock::TakeTurn(hold_));
    EXPECT_FALSE(OthersMayLook());
    EXPECT_FALSE(OthersMayWrite());
  }
  EXPECT_TRUE(OthersMayLook());
  EXPECT_TRUE(OthersMayWrite());
}

// An engine's looks and its learner's turn, on another thread, keep each other off only where the
// look is for nobody but its thread.
TEST_F(FileLockTest, TheThreadsOfOnePartyKeepOnlyOthersOff) {
  const int engine = 0;
  const int another = 0;
  {
    const FileLock::Turn learning = FileLock::TakeTurn(hold_, &engine);
    EXPECT_TRUE(OthersMayLook(&engine));
    EXPECT_FALSE(OthersMayLook());
    EXPECT_FALSE(OthersMayLook(&another));
  }
  {
    const FileLock::Look verifying = FileLock::TryLook(hold_, &engine);
    EXPECT_TRUE(OthersMayWrite(&engine));
    EXPECT_FALSE(OthersMayWrite());
    EXPECT_FALSE(OthersMayWrite(&another));
  }
  {
    const FileLock::Look still = FileLock::TryLook(hold_);
    EXPECT_FALSE(OthersMayWrite(&engine));
  }
}

// A writer waits only for the looks under way: once it waits, no other thread begins one, while
// the looks under way may look again.
TEST_F(FileLockTest, AWaitingWriterKeepsNewLooksOff) {
  const int engine = 0;
  std::optional<FileLock::Look> look(FileLock::TryLook(hold_, &engine));
  std::future<bool> writing = std::async(
      std::launch::async, [this] { return static_cast<bool>(FileLock::TakeTurn(hold_)); });
  // Looks of other threads are let in until the writer waits, and never after.
  while (OthersMayLook()) std::this_thread::yield();
  EXPECT_FALSE(OthersMayLook(&engine));
  EXPECT_TRUE(FileLock::TryLook(hold_));
  look.reset();
  EXPECT_TRUE(writing.get());
  EXPECT_TRUE(OthersMayLook());
}

// Reading in a look of one's own keeps writers off, the threads of one's own party too, and lets
// every other thread look.
TEST_F(FileLockTest, ATurnToReadKeepsOnlyWritersOff) {
  const int engine = 0;
  const int another = 0;
  std::promise<void> looking;
  std::promise<void> done;
  const std::jthread other([&] {
    const FileLock::Look look = FileLock::TryLook(hold_, &another);
    looking.set_value();
    done.get_future().wait();
  });
  looking.get_future().wait();
  {
    const FileLock::Look look = FileLock::TryLook(hold_, &engine);
    const FileLock::Turn reading = FileLock::TryTurnToRead(hold_);
    EXPECT_TRUE(reading);
    EXPECT_TRUE(OthersMayLook(&another));
    EXPECT_FALSE(OthersMayWrite(&engine));
    EXPECT_FALSE(
        OnAnotherThread([&] { return static_cast<bool>(FileLock::TryTurnToRead(hold_)); }));
    // A write within it is still kept off by every look but its own.
    EXPECT_FALSE(FileLock::TryTurn(hold_));
  }
  done.set_value();
}

TEST_F(FileLockTest, NothingIsKeptOffWithoutAHoldNorInAChild) {
  EXPECT_TRUE(FileLock::TryLook(nullptr));
  EXPECT_TRUE(FileLock::TryTurn(nullptr));

  // A child of fork() holds none of its parent's locks, and so none of their turns.
  std::promise<void> taken;
  std::promise<void> done;
  const std::jthread writer([&] {
    const FileLock::Turn turn = FileLock::TakeTurn(hold_);
    taken.set_value();
    done.get_future().wait();
  });
  taken.get_future().wait();
  const pid_t child = fork();
  if (child == 0) _exit(FileLock::TryLook(hold_) && FileLock::TryTurn(hold_) ? 0 : 1);
  done.set_value();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace Tonmerk::Speech::Utils
