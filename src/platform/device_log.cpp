// The one file to change when the library is ported to a device's own log.
#include "platform/device_log.h"

#include <cstdio>

namespace Tonmerk::Platform {

void WriteToDeviceLog(LogLevel level, const char* tag, const char* line) {
  constexpr char kLevelLetters[] = "IWE";
  std::fprintf(stderr, "%c %07X/%s: %s\n", kLevelLetters[static_cast<int>(level)], kLogDomain, tag,
               line);
}

}  // namespace Tonmerk::Platform
