#pragma once

#include <cstdint>
#include <string>

namespace Tonmerk::Zun {

// The user whom a component last enrolled or recognised.
struct ZunUserInfo {
  uint32_t id = 0;     // The user's index, 1 to 10; 0 for nobody.
  std::string userId;  // The id that the host knows; empty for nobody.
};

}  // namespace Tonmerk::Zun
