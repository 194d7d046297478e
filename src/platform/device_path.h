#pragma once

#include <string>
#include <string_view>

namespace Tonmerk::Platform {

// Where this build finds a fixed absolute path of the device, such as "/vendor/lib64/...": the path
// itself on a device, the same path below the simulated device's folder otherwise.
std::string DevicePath(std::string_view path);

}  // namespace Tonmerk::Platform
