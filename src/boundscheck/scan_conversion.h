// One conversion of a scanning format.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "boundscheck/format_syntax.h"

namespace Tonmerk::Bounds {

constexpr int64_t ToLower(int64_t code) {
  return code >= 'A' && code <= 'Z' ? code - 'A' + 'a' : code;
}

struct ScanConversion {
  uint32_t character = 0;  // The conversion character, as written.
  std::optional<int> width;
  bool suppressed = false;  // *
  int halvings = 0;         // The number of h.
  bool isWide = false;      // l w
  bool isLong = false;      // l ll L j q t z
  bool is64Bit = false;     // Those, and I and I64.

  // What selects the conversion.
  int64_t Type() const { return ToLower(character); }

  bool StoresText() const { return IsOneOf(Type(), "cs["); }
  bool StoresWideText() const { return IsOneOf(character, "CS") ? halvings == 0 : isWide; }

  // The size of an integer destination that is not a 64-bit one.
  size_t SmallIntegerSize() const { return sizeof(int32_t) >> std::min(halvings, 2); }
};

// Reads the conversion after a '%', and steps `format` past its conversion character. None when the
// width is too long or the format ends first.
template <typename Char>
std::optional<ScanConversion> SecDecodeScanFlag(const Char*& format) {
  ScanConversion conversion;
  while (*format != 0) {
    const uint32_t code = CodeOf(*format++);
    bool isPrefix = true;
    if (IsDigit(code)) {
      int width = conversion.width.value_or(0);
      if (!AppendDigit(width, code)) return std::nullopt;
      conversion.width = width;
    } else if (code == '*') {
      conversion.suppressed = true;
    } else if (code == 'h') {
      ++conversion.halvings;
    } else if (code == 'w') {
      conversion.isWide = true;
    } else if (IsOneOf(code, "lLjqtz")) {
      conversion.isWide |= code == 'l' && !Consume(format, "l");
      conversion.isLong = conversion.is64Bit = true;
    } else if (code == 'I') {
      if (Consume(format, "32")) continue;
      conversion.is64Bit = true;
      isPrefix = Consume(format, "64") || IsOneOf(CodeOf(*format), "dioxX");
    } else if (code == 'F') {
      // Both a prefix without effect and a conversion: what follows tells which.
      const int64_t next = ToLower(CodeOf(*format));
      isPrefix = (next >= 'a' && next <= 'z') || IsDigit(next) || IsOneOf(next, "*[");
    } else {
      isPrefix = code == 'N';
    }
    if (!isPrefix) {
      conversion.character = code;
      return conversion;
    }
  }
  return std::nullopt;
}

// The characters that a %[ conversion accepts. It refers to the format's own text.
template <typename Char>
class ScanSet {
 public:
  // Reads the set after a '[', and steps `format` past its ']'. None when that is missing.
  static std::optional<ScanSet> Parse(const Char*& format) {
    const bool inverted = Consume(format, "^");
    const Char* const first = format;
    Consume(format, "]");
    while (*format != 0 && *format != ']') ++format;
    if (*format == 0) return std::nullopt;
    return ScanSet({first, format++}, inverted);
  }

  bool Accepts(int64_t code) const { return code <= kLastCode && Lists(code) != inverted_; }

 private:
  static constexpr int64_t kLastCode = 0xFFFF;

  ScanSet(std::basic_string_view<Char> members, bool inverted)
      : members_(members), inverted_(inverted) {}

  bool Lists(int64_t code) const {
    for (size_t i = 0; i < members_.size(); ++i) {
      if (members_[i] == '-' && i > 0 && i + 1 < members_.size()) {
        const uint32_t low = CodeOf(members_[i - 1]);
        const uint32_t high = CodeOf(members_[++i]);
        // A falling range is no range: it lists its ends and the dash.
        if (low <= high ? low <= code && code <= high : code == '-') return true;
      }
      if (code == CodeOf(members_[i])) return true;
    }
    return false;
  }

  std::basic_string_view<Char> members_;
  bool inverted_;
};

}  // namespace Tonmerk::Bounds
