/*
 * Checks small helpers one by one, using real threads, files, environment variables and semaphores
 * where a helper depends on them. The tests are independent, except that the first one sets the
 * process's TZ variable and leaves it set. Much of the checking is on refused input, where an
 * empty, default or false answer is expected and earlier state has to survive.
 */
#include <cerrno>
#include <cfloat>
#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <json/value.h>

#include "support/files.h"
#include "support/log_capture.h"
#include "utils/auto_timer.h"
#include "utils/id_allocator.h"
#include "utils/make_shared.h"
#include "utils/media_meta.h"
#include "utils/sched_utils.h"
#include "utils/sem_util.h"
#include "utils/string_util.h"
#include "utils/time_util.h"

namespace Tonmerk::Speech::Utils {
namespace {

using namespace std::chrono_literals;
using namespace Testing;
using std::chrono::system_clock;
using testing::ElementsAre;

// A stamp is the local time to the second followed by the microseconds without padding, so 7 us
// adds just "7", and reading back gives whole seconds. TZ is set before the second thread starts,
// because setenv must not race with readers of the environment. Running winter and summer side by
// side can expose a time buffer shared between threads.
TEST(TimeUtil, StampsAreLocalTimeAndReadBackInEverySeasonAndThread) {
  setenv("TZ", "UTC0", 1);
  EXPECT_EQ(TimeUtil::FormatStamp({}), "197001010000000");
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  EXPECT_EQ(TimeUtil::FormatStamp({}), "197001010100000");

  const auto check = [](time_t seconds, std::chrono::microseconds micros, const char* stamp) {
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(TimeUtil::FormatStamp(system_clock::from_time_t(seconds) + micros), stamp);
      ASSERT_EQ(TimeUtil::GetFormatTimeToSec(stamp), seconds);
    }
  };
  const std::jthread winter(check, 1706741999, 7us, "202401312359597");
  check(1719828000, 123456us, "20240701120000123456");
}

// A stamp 60 s old has expired at a limit of 60. One 600 s ahead has not, even at a limit of
// -6000, and neither has text that is no stamp.
TEST(TimeUtil, OnlyReadableTimesInThePastExpire) {
  const auto stampAged = [](auto age) { return TimeUtil::FormatStamp(system_clock::now() - age); };
  EXPECT_TRUE(TimeUtil::IsFormatTimeExpired(TimeUtil::GetCurrTimeUs(), 0));
  EXPECT_TRUE(TimeUtil::IsFormatTimeExpired(stampAged(60s), 60));
  EXPECT_FALSE(TimeUtil::IsFormatTimeExpired(stampAged(60s), 600));
  EXPECT_FALSE(TimeUtil::IsFormatTimeExpired(stampAged(-600s), -6000));
  EXPECT_FALSE(TimeUtil::IsFormatTimeExpired("model.pb", 0));

  const time_t now = system_clock::to_time_t(system_clock::now());
  EXPECT_TRUE(TimeUtil::TimeElapse(now - 61, 60));
  EXPECT_FALSE(TimeUtil::TimeElapse(now - 61, 600));
  EXPECT_FALSE(TimeUtil::TimeElapse(now + 600, 0));
}

TEST(SemUtil, TakesTheSemaphoreOrWaitsTheWholeTime) {
  sem_t sem;
  sem_init(&sem, 0, 1);
  EXPECT_EQ(SemUtil::SemTimedWaitMs(sem, 999), 0);
  const AutoTimer stopwatch;
  // The first wait took the only count, so this one can only time out. errno is read before
  // another call can change it.
  EXPECT_EQ(SemUtil::SemTimedWaitMs(sem, 20), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(stopwatch.TimeElapseMs(), 19);
  sem_destroy(&sem);
}

TEST(MakeShared, AnswersEmptyInsteadOfThrowing) {
  struct Greedy {
    Greedy() { throw std::bad_alloc(); }
  };
  EXPECT_EQ(MakeSharedNoThrow<Greedy>(), nullptr);
  EXPECT_EQ(MakeSharedArrayNoThrow<Greedy>(1), nullptr);
  // This constructor throws std::length_error, so catching only std::bad_alloc would not be
  // enough.
  EXPECT_EQ(MakeSharedNoThrow<std::string>(std::string().max_size() + 1, 'x'), nullptr);
  // The last count would turn into a valid 1 if it were cut to 32 bits.
  for (const int64_t count : {0L, -1L, 524'288'001L, (1L << 32) + 1}) {
    EXPECT_EQ(MakeSharedArrayNoThrow<char>(count), nullptr) << count;
  }
}

// A size of 4 means ids 0 to 3, and 0 is given only when asked for by number. Braces evaluate from
// left to right, so the lists show the calls in order.
TEST(IdAllocator, HandsOutTheLowestFreeIdAboveZero) {
  IdAllocator ids(4);
  EXPECT_EQ(ids.AllocId(2), 2U);
  EXPECT_THAT((std::vector{ids.AllocId(), ids.AllocId(), ids.AllocId()}),
              ElementsAre(1, 3, ID_ALLOCATOR_NO_ID));
  ids.ReleaseId(4);
  ids.ReleaseId(2);
  EXPECT_THAT((std::vector{ids.AllocId(3), ids.AllocId(4), ids.AllocId(0), ids.AllocId()}),
              ElementsAre(ID_ALLOCATOR_NO_ID, ID_ALLOCATOR_NO_ID, 0, 2));
}

TEST(SchedUtils, FastCpusAreAllButTheWeakest) {
  const TempDir dir;
  int cpu = 0;
  for (const char* capacity : {"512\n", "160\n", "1024\n", "160\n", "none\n"}) {
    WriteFile(dir / ("cpu" + std::to_string(cpu++) + "/cpu_capacity"), capacity);
  }
  const auto find = [&](CpusType type, int count) {
    const auto cpus = SchedUtils::FindCpusWithCapacity(type, dir.Path(), count);
    std::string members = cpus ? "" : "failed";
    for (int i = 0; cpus && i < CPU_SETSIZE; ++i) {
      if (CPU_ISSET(i, &*cpus)) members += std::to_string(i);
    }
    return members;
  };
  // The weakest capacity is 160, so 512 counts as fast beside 1024. The first CPU alone has
  // nothing weaker beside it, and a capacity that is no number fails the whole search.
  EXPECT_EQ(find(CPUS_TYPE_FAST, 4), "02");
  EXPECT_EQ(find(CPUS_TYPE_SLOW, 4), "13");
  EXPECT_EQ(find(CPUS_TYPE_FAST, 1), "");
  EXPECT_EQ(find(CPUS_TYPE_FAST, 5), "failed");
}

TEST(StringUtil, SplitsCountsTrimsAndPrints) {
  EXPECT_THAT(StringUtil::Split("#a##b#", "#"), ElementsAre("a", "b"));
  EXPECT_THAT(StringUtil::Split("a::b:c", "::"), ElementsAre("a", "b:c"));
  // Matches do not overlap: after two of them a single letter is left.
  EXPECT_EQ(StringUtil::CalSubStrNum("aaaaa", "aa"), 2);
  EXPECT_EQ(StringUtil::CalSubStrNum("a", ""), 0);
  for (auto [text, trimmed] :
       {std::pair<std::string, std::string>{" \tx y\r\n", "x y"}, {"\n\n", ""}}) {
    StringUtil::Trim(text);
    EXPECT_EQ(text, trimmed);
  }
  EXPECT_EQ(StringUtil::Float2String(-10.0F), "-10.00");
  // 0.125 is exactly halfway and goes to the even digit.
  EXPECT_EQ(StringUtil::Float2String(0.125F), "0.12");
  EXPECT_EQ(StringUtil::Float2String(FLT_MAX), "340282346638528859811704183484516925440.00");
}

TEST(StringUtil, BadJsonIsRefusedAndChangesNothing) {
  const TempDir dir;
  Json::Value root = 5;
  ASSERT_TRUE(StringUtil::ParseJsonStr(R"({ "a": [1, "x"] /* why */ })", root));
  // root has to keep the first document through these failures, which the last check shows. The
  // 5000 open brackets must be refused without exhausting the stack.
  for (const std::string& text :
       {std::string(), std::string("{\"b\":1,"), std::string(5000, '[')}) {
    WriteFile(dir / "f", text);
    EXPECT_FALSE(StringUtil::ParseJsonStr(text, root));
    EXPECT_FALSE(StringUtil::ParseJsonFile(dir / "f", root));
  }
  EXPECT_FALSE(StringUtil::ParseJsonFile(dir.Path(), root));
  EXPECT_EQ(StringUtil::WriteJsonStr(root), R"({"a":[1,"x"]})");
}

TEST(MediaMeta, KeepsTheLastValueOfAKeyAndItsType) {
  Zelkor::Media::Utils::MediaMeta meta;
  meta.SetInt32("number", 1);
  meta.SetInt32("number", 2);
  meta.SetString("text", "x");
  EXPECT_EQ(meta.GetInt32WithDefault("number", 9), 2);
  // A value of another type counts as missing.
  EXPECT_EQ(meta.GetInt32WithDefault("text", 9), 9);
  EXPECT_EQ(meta.GetStringWithDefault("text", "default"), "x");
  EXPECT_EQ(meta.GetStringWithDefault("missing", "default"), "default");
}

}  // namespace
}  // namespace Tonmerk::Speech::Utils
