#include "zun/bounds_checked.h"

const char* GetZkRanvelVersion(uint16_t* verNumber) {
  constexpr uint16_t kVersionNumber = 0x0510;
  if (verNumber != nullptr) *verNumber = kVersionNumber;
  return "1.1.16";
}
