// The choices of cmake/settings.cmake, as the code sees them.
#pragma once

#include <string_view>

namespace Tonmerk::Platform {

// The folder that stands for the device's root: empty on a real device.
extern const std::string_view kDeviceRoot;

// The key and IV of legacy encrypted files: 32 hexadecimal digits each, or both empty.
extern const std::string_view kLegacyCipherKey;
extern const std::string_view kLegacyCipherIv;

// The trusted application's UUID: lower-case hexadecimal digits in groups of 8-4-4-4-12.
extern const std::string_view kTaUuid;

}  // namespace Tonmerk::Platform
