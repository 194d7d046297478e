// The choices of cmake/settings.cmake, as the code sees them.
#pragma once

#include <string_view>

namespace Tonmerk::Platform {

// The folder that stands for the device's root: empty on a real device.
extern const std::string_view kDeviceRoot;

}  // namespace Tonmerk::Platform
