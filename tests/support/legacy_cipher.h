#pragma once

#include <string>
#include <string_view>

namespace Tonmerk::Testing {

// What an older installation would have stored for `plain`, under this build's key and IV.
std::string LegacyEncrypt(std::string_view plain);

// The same without adding the padding: `blocks` is a multiple of 16 bytes long.
std::string LegacyEncryptUnpadded(std::string_view blocks);

}  // namespace Tonmerk::Testing
