/*
 * Builds each log line in buffers on the stack and hands it to the current sink, on the thread
 * that logs. Level and sink are atomics, so either can be exchanged while other threads log.
 */
#include "platform/log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/device_log.h"

namespace Tonmerk::Platform {
namespace {

// Longer lines are cut. Logging never allocates, so it also serves to report that memory ran out.
constexpr size_t kMaxLineLength = 1024;
using Line = std::array<char, kMaxLineLength>;

constinit std::atomic<LogSink> currentSink = WriteToDeviceLog;

Line WithoutPublicMarks(std::string_view format) {
  Line plain;
  size_t length = 0;
  while (!format.empty() && length + 1 < plain.size()) {
    const char next = format.front();
    plain[length++] = next;
    format.remove_prefix(1);
    // The C library does not know the mark: "%{public}d" has to become "%d" before vsnprintf sees
    // it.
    if (next == '%' && format.starts_with(kPublicMark)) format.remove_prefix(kPublicMark.size());
  }
  plain[length] = '\0';
  return plain;
}

}  // namespace

LogLevel SetLogLevel(LogLevel lowestLogged) {
  return Detail::lowestLoggedLevel.exchange(lowestLogged);
}

LogSink SetLogSink(LogSink sink) { return currentSink.exchange(sink); }

void Detail::Print(const LogSite& site, const char* format, ...) noexcept {
  const int callersErrno = errno;

  Line line;
  const int prefix = std::snprintf(line.data(), line.size(), "%s<%d>: ", site.function, site.line);
  // snprintf answers the length it wanted, which may exceed the buffer; a negative error turns
  // into a huge size_t and is capped too.
  const size_t used = std::min(static_cast<size_t>(prefix), line.size() - 1);
  va_list args;
  va_start(args, format);
  std::vsnprintf(line.data() + used, line.size() - used, WithoutPublicMarks(format).data(), args);
  va_end(args);
  currentSink.load()(site.level, site.tag, line.data());

  errno = callersErrno;
}

}  // namespace Tonmerk::Platform
