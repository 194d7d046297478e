#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "zun/tee_client.h"

namespace Tonmerk::Zun {

// `text` is 32 lower-case hexadecimal digits in groups of 8-4-4-4-12, as the build has checked.
constexpr TEEC_UUID ParseUuid(std::string_view text) {
  const auto number = [text](size_t start, size_t digits) {
    uint32_t value = 0;
    for (const char digit : text.substr(start, digits)) {
      value = value * 16 + static_cast<uint32_t>(digit <= '9' ? digit - '0' : digit - 'a' + 10);
    }
    return value;
  };
  TEEC_UUID uuid{number(0, 8), static_cast<uint16_t>(number(9, 4)),
                 static_cast<uint16_t>(number(14, 4))};
  size_t i = 0;
  for (const size_t start : {19, 21, 24, 26, 28, 30, 32, 34}) {
    uuid.clockSeqAndNode[i++] = static_cast<uint8_t>(number(start, 2));
  }
  return uuid;
}

}  // namespace Tonmerk::Zun
