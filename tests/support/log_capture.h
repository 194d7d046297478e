#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace Tonmerk::Testing {

// Collects what any thread logs while it lives. One at a time; for tests that link the internals.
class LogCapture {
 public:
  struct Line {
    Platform::LogLevel level;
    std::string tag;
    std::string text;
  };

  explicit LogCapture(Platform::LogLevel lowestLogged = Platform::LogLevel::kInfo)
      : previousSink_(Platform::SetLogSink(Collect)),
        previousLevel_(Platform::SetLogLevel(lowestLogged)) {}

  ~LogCapture() {
    Platform::SetLogLevel(previousLevel_);
    Platform::SetLogSink(previousSink_);
    const std::scoped_lock lock(mutex_);
    lines_.clear();
  }

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> Lines() const {
    const std::scoped_lock lock(mutex_);
    return lines_;
  }

  // Whether some line so far contains `part`.
  bool Contains(std::string_view part) const {
    return std::ranges::any_of(
        Lines(), [part](const Line& line) { return line.text.find(part) != std::string::npos; });
  }

 private:
  static void Collect(Platform::LogLevel level, const char* tag, const char* text) {
    const std::scoped_lock lock(mutex_);
    lines_.push_back({level, tag, text});
  }

  static inline std::mutex mutex_;
  static inline std::vector<Line> lines_;

  Platform::LogSink previousSink_;
  Platform::LogLevel previousLevel_;
};

}  // namespace Tonmerk::Testing
