#include "utils/time_util.h"

#include <mutex>

#include "platform/log.h"

namespace Tonmerk::Speech::Utils {
namespace {

constexpr char kLogTag[] = "TimeUtil";
constexpr char kStampFormat[] = "%Y%m%d%H%M%S";

// mktime and tzset reload the process's time zone, which localtime_r reads.
std::mutex timeZoneMutex;

// Not time(), whose coarser clock may still show the second before a stamp just taken.
int64_t RealTimeSeconds() {
  return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

}  // namespace

std::string TimeUtil::GetCurrTimeUs() { return FormatStamp(std::chrono::system_clock::now()); }

std::string TimeUtil::FormatStamp(std::chrono::system_clock::time_point time) {
  const auto second = std::chrono::floor<std::chrono::seconds>(time);
  const time_t epochSeconds = std::chrono::system_clock::to_time_t(second);
  char date[32] = "";
  {
    const std::scoped_lock lock(timeZoneMutex);
    tzset();  // Unlike mktime, localtime_r would not notice that the device has changed zones.
    tm local{};
    if (localtime_r(&epochSeconds, &local) != nullptr) {
      strftime(date, sizeof(date), kStampFormat, &local);
    }
  }
  return date + std::to_string((time - second) / std::chrono::microseconds(1));
}

int64_t TimeUtil::GetFormatTimeToSec(const std::string& stamp) {
  tm local{};
  if (strptime(stamp.c_str(), kStampFormat, &local) == nullptr) {
    ZUN_LOGE("get file create time error");
    return -1;
  }
  local.tm_isdst = -1;  // A stamp does not say whether it is summer time: the date decides.
  const std::scoped_lock lock(timeZoneMutex);
  return mktime(&local);
}

bool TimeUtil::IsFormatTimeExpired(const std::string& stamp, int seconds) {
  const int64_t stamped = GetFormatTimeToSec(stamp);
  if (stamped == -1) {
    ZUN_LOGE("get sys time error");
    return false;
  }
  const int64_t age = RealTimeSeconds() - stamped;
  return age >= 0 && age >= seconds;
}

timespec TimeUtil::GetTime() {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) ZUN_LOGE("clock get time failed");
  return now;
}

bool TimeUtil::TimeElapse(int64_t start, uint32_t seconds) {
  return start < RealTimeSeconds() - seconds;
}

}  // namespace Tonmerk::Speech::Utils
