/*
 * Tests the log macros on two levels. The static assertions check FormatFits while compiling: it
 * accepts a format whose conversions match the argument types and rejects missing, surplus or
 * mistyped ones. The tests then log lines at run time and read them back from standard error or
 * from a LogCapture.
 */
#include "platform/log.h"

#include <cerrno>

#include <gmock/gmock.h>

#include "support/log_capture.h"
#include "zun/error_code.h"

namespace Tonmerk::Platform {
namespace {

using Testing::LogCapture;

constexpr char kLogTag[] = "ZUN LogTest";

static_assert(FormatFits<>("100%% sure"));
static_assert(FormatFits<ErrorCode, size_t, float, std::string, void*>(
    "%{public}d %{public}zu %{public}.19f %{public}s %{public}p"));
static_assert(!FormatFits<>("%{public}d"));
static_assert(!FormatFits<int>("no conversion"));
static_assert(!FormatFits<size_t>("%{public}d"));
static_assert(!FormatFits<int>("%{public}ld"));
static_assert(!FormatFits<int>("%{public}f"));
static_assert(!FormatFits<std::string_view>("%{public}s"));
static_assert(!FormatFits<int*>("%n"));
static_assert(!FormatFits<int>("cut short %{public}"));

TEST(Log, WritesDomainTagFunctionAndLineToStandardError) {
  // The percent signs arrive as an argument, so they must come out unchanged instead of being read
  // as conversions.
  const std::string name = "100%{public}s";
  testing::internal::CaptureStderr();
  // Computes the line of the log call, so that call has to stay directly below.
  const int line = __LINE__ + 1;
  ZUN_LOGE("%{public}s: %{public}d, %{public}.1f%%", name, ERROR_CODE_FAILED, 2.5F);
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "E D002561/ZUN LogTest: TestBody<" + std::to_string(line) + ">: 100%{public}s: -1, 2.5%\n");
}

TEST(Log, LineBelowTheLevelDoesNotEvaluateItsArguments) {
  const LogCapture log(LogLevel::kWarning);
  // The skipped line must leave this at 0, which makes the kept line print 1.
  int evaluated = 0;
  ZUN_LOGI("skipped %{public}d", ++evaluated);
  ZUN_LOGW("kept %{public}d", ++evaluated);

  ASSERT_EQ(log.Lines().size(), 1U);
  EXPECT_EQ(log.Lines()[0].level, LogLevel::kWarning);
  EXPECT_TRUE(log.Contains("kept 1"));
}

TEST(Log, CutsALongLineAndLeavesErrnoAlone) {
  const LogCapture log;
  errno = ENOSPC;
  ZUN_LOGE("%{public}s", std::string(5000, 'x'));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(log.Lines().at(0).text.size(), 1023U);
}

}  // namespace
}  // namespace Tonmerk::Platform
