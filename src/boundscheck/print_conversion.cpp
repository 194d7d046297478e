#include "boundscheck/print_conversion.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "boundscheck/format_syntax.h"

namespace Tonmerk::Bounds {
namespace {

enum CharClass : uint8_t {
  FMT_CHAR_OTHER,
  FMT_CHAR_PERCENT,
  FMT_CHAR_DOT,
  FMT_CHAR_STAR,
  FMT_CHAR_ZERO,
  FMT_CHAR_DIGIT,
  FMT_CHAR_FLAG,
  FMT_CHAR_SIZE,
  FMT_CHAR_TYPE,
};

enum State : uint8_t {
  FMT_STATE_NORMAL,
  FMT_STATE_PERCENT,
  FMT_STATE_FLAG,
  FMT_STATE_WIDTH,
  FMT_STATE_DOT,
  FMT_STATE_PRECISION,
  FMT_STATE_SIZE,
  FMT_STATE_TYPE,
  FMT_STATE_INVALID,
};

constexpr auto kClasses = [] {
  // In the order of CharClass.
  constexpr std::string_view kMembers[] = {
      "", "%", ".", "*", "0", "123456789", " #+-", "ILNZhjlqtwz", "CEFGSXcdefgiopsux"};
  std::array<CharClass, 0x80> classes{};
  for (size_t i = 0; i < std::size(kMembers); ++i) {
    for (const char c : kMembers[i]) classes[CodeOf(c)] = static_cast<CharClass>(i);
  }
  return classes;
}();

// For a state within a conversion. The format's terminator is FMT_CHAR_OTHER, and so invalid.
State NextState(State state, uint32_t code) {
  constexpr State N = FMT_STATE_NORMAL, F = FMT_STATE_FLAG, W = FMT_STATE_WIDTH, D = FMT_STATE_DOT,
                  P = FMT_STATE_PRECISION, S = FMT_STATE_SIZE, T = FMT_STATE_TYPE,
                  X = FMT_STATE_INVALID;
  static constexpr State kNext[][FMT_CHAR_TYPE + 1] = {
      // other, %, ., *, 0, digit, flag, size, type
      {X, N, D, W, F, W, F, S, T},  // after the %
      {X, X, D, W, F, W, F, S, T},  // after a flag
      {X, X, D, X, W, W, F, S, T},  // in the width
      {X, X, X, P, P, P, X, S, T},  // after the dot
      {X, X, X, X, P, P, X, S, T},  // in the precision
      {X, X, X, X, X, X, X, S, T},  // after a size
  };
  return kNext[state - FMT_STATE_PERCENT][code < kClasses.size() ? kClasses[code] : FMT_CHAR_OTHER];
}

void SetFlag(uint32_t flag, PrintConversion& conversion) {
  conversion.leftJustify |= flag == '-';
  conversion.leadingZero |= flag == '0';
  conversion.sign |= flag == '+';
  conversion.signSpace |= flag == ' ';
  conversion.alternate |= flag == '#';
}

bool SetWidth(int width, PrintConversion& conversion) {
  if (width < -kMaxFieldSize || width > kMaxFieldSize) return false;
  conversion.leftJustify |= width < 0;
  conversion.width = std::abs(width);
  return true;
}

bool SetPrecision(int precision, PrintConversion& conversion) {
  conversion.precision = std::max(precision, PrintConversion::kNoPrecision);
  return precision <= kMaxFieldSize;
}

// False for an 'I' that turns out to be no size prefix.
template <typename Char>
bool SetSize(uint32_t size, const Char*& format, PrintConversion& conversion) {
  switch (size) {
    case 'h':
      (Consume(format, "h") ? conversion.isChar : conversion.isShort) = true;
      return true;
    case 'w':
      conversion.isWide = true;
      return true;
    case 'N':
      return true;
    case 'I':
      conversion.is64Bit = !Consume(format, "32");
      return !conversion.is64Bit || Consume(format, "64") || IsOneOf(CodeOf(*format), "diouxX");
    case 'l':
      conversion.isLong |= !Consume(format, "l");
      break;
    default:
      conversion.isLongDouble |= size == 'L' || size == 'q';
  }
  conversion.is64Bit = true;
  return true;
}

}  // namespace

template <typename Char>
bool ParsePrintConversion(const Char*& format, Arguments& arguments, PrintConversion& conversion) {
  // Digits after a '*' are ignored.
  bool starWidth = false;
  bool starPrecision = false;
  State state = FMT_STATE_PERCENT;
  for (bool valid = true; valid;) {
    const uint32_t code = CodeOf(*format++);
    state = NextState(state, code);
    switch (state) {
      case FMT_STATE_FLAG:
        SetFlag(code, conversion);
        break;
      case FMT_STATE_WIDTH:
        starWidth |= code == '*';
        valid = code == '*' ? SetWidth(arguments.Next<int>(), conversion)
                            : starWidth || AppendDigit(conversion.width, code);
        break;
      case FMT_STATE_DOT:
        conversion.precision = 0;
        break;
      case FMT_STATE_PRECISION:
        starPrecision |= code == '*';
        valid = code == '*' ? SetPrecision(arguments.Next<int>(), conversion)
                            : starPrecision || AppendDigit(conversion.precision, code);
        break;
      case FMT_STATE_SIZE:
        if (SetSize(code, format, conversion)) break;
        [[fallthrough]];
      case FMT_STATE_NORMAL:
      case FMT_STATE_TYPE:
        conversion.type = static_cast<char>(code);
        return true;
      default:
        valid = false;
    }
  }
  return false;
}

template bool ParsePrintConversion(const char*&, Arguments&, PrintConversion&);
template bool ParsePrintConversion(const wchar_t*&, Arguments&, PrintConversion&);

}  // namespace Tonmerk::Bounds
