// The library's log. A source file names its tag once and then logs from any thread:
//
//   constexpr char kLogTag[] = "ZUN GenderRecognition";
//   ...
//   ZUN_LOGE("read %{public}s failed, ret: %{public}d", path, result);
//
// A format that does not fit its arguments does not compile. "%s" takes a std::string as it is and
// "%d" an enum. A line below the chosen level costs one load: its arguments are not evaluated.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/log_format.h"

#define ZUN_LOGI(...) ZUN_LOG(kInfo, kLogTag, __VA_ARGS__)
#define ZUN_LOGW(...) ZUN_LOG(kWarning, kLogTag, __VA_ARGS__)
#define ZUN_LOGE(...) ZUN_LOG(kError, kLogTag, __VA_ARGS__)

// The long form, for a line whose tag is not the file's.
#define ZUN_LOG(level, tag, ...)                                                               \
  (::Tonmerk::Platform::IsLogged(::Tonmerk::Platform::LogLevel::level)                         \
       ? ::Tonmerk::Platform::Log(                                                             \
             {::Tonmerk::Platform::LogLevel::level, tag, __FUNCTION__, __LINE__}, __VA_ARGS__) \
       : void())

namespace Tonmerk::Platform {

inline constexpr uint32_t kLogDomain = 0xD002561;

enum class LogLevel { kInfo, kWarning, kError, kOff };

// Takes one finished line, "Function<line>: text", on the thread that logged it.
using LogSink = void (*)(LogLevel level, const char* tag, const char* line);

// Both answer the previous setting. They start as the build's level and the device's log.
LogLevel SetLogLevel(LogLevel lowestLogged);
LogSink SetLogSink(LogSink sink);

struct LogSite {
  LogLevel level;
  const char* tag;
  const char* function;
  int line;
};

namespace Detail {

extern std::atomic<LogLevel> lowestLoggedLevel;

[[gnu::cold]] void Print(const LogSite& site, const char* format, ...) noexcept;

template <typename T>
auto AsPrintfArg(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return value.c_str();
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<std::underlying_type_t<T>>(value);
  } else {
    return value;
  }
}

}  // namespace Detail

inline bool IsLogged(LogLevel level) {
  return level >= Detail::lowestLoggedLevel.load(std::memory_order_relaxed);
}

template <typename... Args>
void Log(const LogSite& site, LogFormat<std::type_identity_t<Args>...> format,
         const Args&... args) {
  Detail::Print(site, format.text, Detail::AsPrintfArg(args)...);
}

}  // namespace Tonmerk::Platform
