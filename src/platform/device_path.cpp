/*
 * Prefixes a path with the build's device root, by plain concatenation.
 */
#include "platform/device_path.h"

#include "platform/build_settings.h"

namespace Tonmerk::Platform {

std::string DevicePath(std::string_view path) { return std::string(kDeviceRoot).append(path); }

}  // namespace Tonmerk::Platform
