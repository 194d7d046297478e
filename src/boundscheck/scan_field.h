// The input of one conversion, and the readers of the numbers that it may hold.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "boundscheck/float_text.h"
#include "boundscheck/scan_conversion.h"
#include "boundscheck/scan_input.h"

namespace Tonmerk::Bounds {

// The input, ending after `width` characters. Once they are consumed nothing more is read, so a
// terminal is not waited on.
template <typename Char>
class ScanField {
 public:
  ScanField(ScanInput<Char>& input, std::optional<int> width)
      : input_(input), left_(width ? *width : std::numeric_limits<int64_t>::max()) {}

  int64_t Peek() { return left_ > 0 ? input_.Peek() : kEndOfInput; }

  void Advance() {
    input_.Advance();
    --left_;
  }

  // Consumes and answers the next character if it is one of `set`; otherwise answers 0.
  char Take(std::string_view set) {
    const int64_t code = Peek();
    if (!IsOneOf(code, set)) return 0;
    Advance();
    return static_cast<char>(code);
  }

 private:
  ScanInput<Char>& input_;
  int64_t left_;
};

struct ScannedInteger {
  uint64_t magnitude = 0;
  bool negative = false;
  bool overflow = false;  // The magnitude needs more than 64 bits.
};

// Above any base for what is no digit.
constexpr unsigned DigitValue(int64_t code) {
  if (IsDigit(code)) return code - '0';
  const int64_t letter = ToLower(code);
  return letter >= 'a' && letter <= 'f' ? letter - 'a' + 10 : std::numeric_limits<unsigned>::max();
}

// `type` is one of d, i, o, u, x and p. None when the field holds no digit.
template <typename Char>
std::optional<ScannedInteger> ReadInteger(ScanField<Char>& field, int64_t type) {
  ScannedInteger number{.negative = field.Take("+-") == '-'};
  unsigned base = IsOneOf(type, "xp") ? 16 : type == 'o' ? 8 : 10;
  bool hasDigit = false;
  if (IsOneOf(type, "xi") && field.Take("0")) {
    hasDigit = !field.Take("xX");
    if (type == 'i') base = hasDigit ? 8 : 16;
  }
  for (unsigned digit = 0; (digit = DigitValue(field.Peek())) < base; field.Advance()) {
    hasDigit = true;
    number.overflow |= __builtin_mul_overflow(number.magnitude, base, &number.magnitude);
    number.overflow |= __builtin_add_overflow(number.magnitude, digit, &number.magnitude);
  }
  return hasDigit ? std::optional(number) : std::nullopt;
}

// A decimal number. None when the field holds no digit before its exponent, or memory runs out.
template <typename Char>
std::optional<double> ReadFloat(ScanField<Char>& field) {
  FloatText text;
  bool fits = true;
  const auto take = [&](std::string_view set) {
    const char c = fits ? field.Take(set) : 0;
    if (c != 0) fits = text.Append(c);
    return c != 0;
  };
  const auto takeDigits = [&] {
    bool any = false;
    while (take("0123456789")) any = true;
    return any;
  };

  take("+-");
  bool hasDigit = takeDigits();
  if (take(".")) hasDigit |= takeDigits();
  if (hasDigit && take("eE")) {
    take("+-");
    takeDigits();
  }
  return hasDigit && fits ? text.Value() : std::nullopt;
}

}  // namespace Tonmerk::Bounds
