// One conversion of a printing format, and the state machine that reads it.
#pragma once

#include "boundscheck/arguments.h"

namespace Tonmerk::Bounds {

struct PrintConversion {
  static constexpr int kNoPrecision = -1;

  // The conversion letter; or '%' or 'I' where the conversion stands for just that character.
  char type = 0;
  int width = 0;
  int precision = kNoPrecision;

  bool leftJustify = false;  // -
  bool leadingZero = false;  // 0
  bool sign = false;         // +
  bool signSpace = false;    // space
  bool alternate = false;    // #

  bool isChar = false;        // hh
  bool isShort = false;       // h
  bool isLong = false;        // l
  bool isWide = false;        // w
  bool is64Bit = false;       // l ll L q j z Z t I I64
  bool isLongDouble = false;  // L q
};

// Reads the conversion after a '%' into a fresh `conversion`, and steps `format` past it. Each '*'
// takes an argument. False when it is malformed. Char is char or wchar_t.
template <typename Char>
bool ParsePrintConversion(const Char*& format, Arguments& arguments, PrintConversion& conversion);

}  // namespace Tonmerk::Bounds
