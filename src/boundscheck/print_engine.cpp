#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string_view>

#include "boundscheck/arguments.h"
#include "boundscheck/bounds.h"
#include "boundscheck/format_syntax.h"
#include "boundscheck/print_conversion.h"
#include "boundscheck/print_output.h"
#include "zun/bounds_checked.h"

namespace Tonmerk::Bounds {
namespace {

constexpr int kMaxIntegerPrecision = 512;
constexpr int kDefaultFloatPrecision = 6;
constexpr size_t kLocalFloatBuffer = 512;

// The most characters that a number of this type takes, beside those its precision asks for.
template <typename Float>
constexpr int kFloatOverhead = std::is_same_v<Float, double> ? 349 : 4972;

// How much `have` falls short of `want`.
size_t Shortfall(int want, size_t have) {
  return want > 0 && static_cast<size_t>(want) > have ? static_cast<size_t>(want) - have : 0;
}

// The digits of a number, none for 0, written backwards from `end`. Answers the first.
template <unsigned kBase>
char* WriteDigits(uint64_t value, char* end, const char* alphabet = "0123456789abcdef") {
  for (; value != 0; value /= kBase) *--end = alphabet[value % kBase];
  return end;
}

char* WriteDigits(uint64_t value, char type, char* end) {
  if (type == 'o') return WriteDigits<8>(value, end);
  if (type == 'x' || type == 'p') return WriteDigits<16>(value, end);
  if (type == 'X') return WriteDigits<16>(value, end, "0123456789ABCDEF");
  return WriteDigits<10>(value, end);
}

// The format for the C library, with a '*' for both width and precision. It is built from what was
// parsed, never copied from the caller, so that both formatters agree on what the arguments are.
std::array<char, sizeof "%-0+ #*.*Lf"> FloatFormat(const PrintConversion& conversion) {
  std::array<char, sizeof "%-0+ #*.*Lf"> format{'%'};
  char* next = &format[1];
  if (conversion.leftJustify) *next++ = '-';
  if (conversion.leadingZero) *next++ = '0';
  if (conversion.sign) *next++ = '+';
  if (conversion.signSpace) *next++ = ' ';
  if (conversion.alternate) *next++ = '#';
  next = std::copy_n("*.*", 3, next);
  if (conversion.isLongDouble) *next++ = 'L';
  *next = conversion.type;
  return format;
}

// Prints one conversion.
template <typename Char>
class FieldPrinter {
 public:
  FieldPrinter(const PrintConversion& conversion, Arguments& arguments, PrintOutput<Char>& output)
      : conversion_(conversion), arguments_(arguments), output_(output) {}

  void Print() {
    switch (conversion_.type) {
      case 'd':
      case 'i':
        return PrintSigned();
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        return PrintUnsigned();
      case 'p':
        return PrintPointer();
      case 'c':
      case 'C':
        return TakesWideText() ? PrintCharacter<wchar_t>() : PrintCharacter<char>();
      case 's':
      case 'S':
        return TakesWideText() ? PrintString<wchar_t>() : PrintString<char>();
      case '%':
      case 'I':
        return output_.Put(conversion_.type);
      default:
        return conversion_.isLongDouble ? PrintFloat<long double>() : PrintFloat<double>();
    }
  }

 private:
  bool TakesWideText() const {
    const char type = conversion_.type;
    if (kIsWide<Char> && (type == 's' || type == 'S')) {
      return conversion_.isLong && !conversion_.isShort;
    }
    const bool wideByDefault = (type == 'C' || type == 'S') != kIsWide<Char>;
    return wideByDefault ? !conversion_.isShort : conversion_.isLong || conversion_.isWide;
  }

  // The argument, cut to the conversion's size and extended as Int64's sign says.
  template <typename Int8, typename Int16, typename Int32, typename Int64>
  Int64 NextInteger() {
    if (conversion_.is64Bit) return arguments_.Next<Int64>();
    const auto value = arguments_.Next<Int32>();
    if (conversion_.isChar) return static_cast<Int8>(value);
    return conversion_.isShort ? static_cast<Int16>(value) : value;
  }

  void PrintSigned() {
    const int64_t value = NextInteger<int8_t, int16_t, int32_t, int64_t>();
    const auto bits = static_cast<uint64_t>(value);
    if (value < 0) return PrintNumber("-", -bits, conversion_.precision);
    const std::string_view sign = conversion_.sign ? "+" : conversion_.signSpace ? " " : "";
    PrintNumber(sign, bits, conversion_.precision);
  }

  void PrintUnsigned() {
    const uint64_t value = NextInteger<uint8_t, uint16_t, uint32_t, uint64_t>();
    std::string_view prefix;
    if (conversion_.alternate && value != 0) {
      if (conversion_.type == 'x') prefix = "0x";
      if (conversion_.type == 'X') prefix = "0X";
    }
    PrintNumber(prefix, value, conversion_.precision);
  }

  void PrintPointer() {
    const auto address = reinterpret_cast<uintptr_t>(arguments_.Next<const void*>());
    if (address == 0) return PrintText(std::string_view("(nil)"));
    PrintNumber("0x", address, PrintConversion::kNoPrecision);
  }

  void PrintNumber(std::string_view prefix, uint64_t magnitude, int precision) {
    char buffer[sizeof "1777777777777777777777"];
    const std::string_view digits(WriteDigits(magnitude, conversion_.type, std::end(buffer)),
                                  std::end(buffer));
    const bool hasPrecision = precision != PrintConversion::kNoPrecision;
    size_t zeros =
        Shortfall(hasPrecision ? std::min(precision, kMaxIntegerPrecision) : 1, digits.size());
    if (conversion_.alternate && conversion_.type == 'o' && zeros == 0) zeros = 1;
    if (conversion_.leadingZero && !conversion_.leftJustify && !hasPrecision) {
      zeros = std::max(zeros, Shortfall(conversion_.width, prefix.size() + digits.size()));
    }
    Justify(prefix.size() + zeros + digits.size(), [&] {
      output_.WriteAscii(prefix);
      output_.Repeat('0', zeros);
      output_.WriteAscii(digits);
    });
  }

  template <typename Text>
  void PrintCharacter() {
    const auto c = static_cast<Text>(arguments_.Next<int>());
    PrintText(std::basic_string_view<Text>(&c, 1));
  }

  template <typename Text>
  void PrintString() {
    const Text* text = arguments_.Next<const Text*>();
    if (text != nullptr) return PrintText(UpToPrecision(text));
    PrintText(UpToPrecision("(null)"));
  }

  template <typename Text>
  std::basic_string_view<Text> UpToPrecision(const Text* text) const {
    const size_t length = conversion_.precision == PrintConversion::kNoPrecision
                              ? std::char_traits<Text>::length(text)
                              : BoundedLength(text, static_cast<size_t>(conversion_.precision));
    return {text, length <= kMaxLength<Text> ? length : 0};
  }

  template <typename Text>
  void PrintText(std::basic_string_view<Text> text) {
    Justify(text.size(), [&] { output_.Write(text); });
  }

  template <typename WriteBody>
  void Justify(size_t length, WriteBody writeBody) {
    const size_t padding = Shortfall(conversion_.width, length);
    if (!conversion_.leftJustify) output_.Repeat(' ', padding);
    writeBody();
    if (conversion_.leftJustify) output_.Repeat(' ', padding);
  }

  // A number that cannot be formatted prints nothing, but still uses up its argument.
  template <typename Float>
  void PrintFloat() {
    const auto value = arguments_.Next<Float>();
    const int precision = conversion_.precision == PrintConversion::kNoPrecision
                              ? kDefaultFloatPrecision
                              : conversion_.precision;
    if (precision > kMaxFieldSize - kFloatOverhead<Float>) return;
    const size_t size = std::max(precision + kFloatOverhead<Float>, conversion_.width) + 2;

    char local[kLocalFloatBuffer];
    const std::unique_ptr<char[]> heap(size > sizeof local ? new (std::nothrow) char[size]
                                                           : nullptr);
    char* const buffer = size > sizeof local ? heap.get() : local;
    if (buffer == nullptr) return;
    const auto length = static_cast<size_t>(std::snprintf(
        buffer, size, FloatFormat(conversion_).data(), conversion_.width, precision, value));
    if (length < size) output_.Write(std::string_view(buffer, length));
  }

  const PrintConversion& conversion_;
  Arguments& arguments_;
  PrintOutput<Char>& output_;
};

// How many characters come before the next conversion, given that the first one does.
template <typename Char>
size_t PlainLength(const Char* format) {
  if (format[1] == '%' || format[1] == 0) return 1;  // A lone separator is not worth a call.
  if constexpr (kIsWide<Char>) {
    return std::wcscspn(format, L"%");
  } else {
    return std::strcspn(format, "%");
  }
}

// Flattened, so that the output's pointers stay in registers: in memory, every character stored
// might have changed them.
template <typename Char>
[[gnu::flatten]] int Print(Char* dest, size_t destMax, const Char* format, va_list argList) {
  Arguments arguments(argList);
  PrintOutput<Char> output(dest, destMax);
  while (*format != 0 && !output.Failed()) {
    if (!Consume(format, "%")) {
      const std::basic_string_view<Char> text(format, PlainLength(format));
      text.size() == 1 ? output.Put(text[0]) : output.Write(text);
      format += text.size();
    } else if (PrintConversion conversion; ParsePrintConversion(format, arguments, conversion)) {
      FieldPrinter<Char>(conversion, arguments, output).Print();
    } else {
      output.Fail(FMT_RESULT_ERROR);
      break;  // `format` may be past its terminator.
    }
  }
  return output.Finish();
}

}  // namespace
}  // namespace Tonmerk::Bounds

using namespace Tonmerk::Bounds;

int SecVsnprintfImpl(char* dest, size_t destMax, const char* format, va_list argList) {
  return Print(dest, destMax, format, argList);
}

int SecVswprintfImpl(wchar_t* dest, size_t destMax, const wchar_t* format, va_list argList) {
  return Print(dest, destMax, format, argList);
}
