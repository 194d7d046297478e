#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace Tonmerk::Speech::Utils {

// Clocks, and the time stamps that name recordings, models and backups. A stamp is the local time
// as "%Y%m%d%H%M%S" followed by the microseconds without leading zeros; only its first 14 digits
// are ever read back. Safe to use from any thread.
class TimeUtil {
 public:
  // The stamp of this moment.
  static std::string GetCurrTimeUs();
  static std::string FormatStamp(std::chrono::system_clock::time_point time);

  // The seconds since the epoch of a name that starts with a stamp; -1 for any other name.
  static int64_t GetFormatTimeToSec(const std::string& stamp);

  // Whether the stamp is at least `seconds` old. False for one that is unreadable or in the future.
  static bool IsFormatTimeExpired(const std::string& stamp, int seconds);

  // The monotonic clock.
  static timespec GetTime();

  // Whether more than `seconds` have passed since `start`, in seconds of the real-time clock.
  static bool TimeElapse(int64_t start, uint32_t seconds);
};

}  // namespace Tonmerk::Speech::Utils
