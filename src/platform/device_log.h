#pragma once

#include "platform/log.h"

namespace Tonmerk::Platform {

// Hands one finished line to the device's log, under kLogDomain. Called from any thread.
void WriteToDeviceLog(LogLevel level, const char* tag, const char* line);

}  // namespace Tonmerk::Platform
