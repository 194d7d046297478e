#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <optional>

#include "boundscheck/arguments.h"
#include "boundscheck/bounds.h"
#include "boundscheck/scan_conversion.h"
#include "boundscheck/scan_field.h"
#include "boundscheck/scan_input.h"
#include "zun/bounds_checked.h"

namespace Tonmerk::Bounds {
namespace {

constexpr size_t kMaxMultibyteLength = 6;

// How one directive of the format ended.
enum class Step { kGoOn, kStop, kError };

bool IsAsciiSpace(int64_t code) { return code == ' ' || (code >= '\t' && code <= '\r'); }

template <typename Char>
bool IsSpace(int64_t code) {
  return kIsWide<Char> ? std::iswspace(static_cast<wint_t>(code)) != 0 : IsAsciiSpace(code);
}

// A number is held to the range of 64 bits, whatever its destination; storing it then cuts it.
uint64_t ToBits(const ScannedInteger& number, bool isSigned, size_t destSize) {
  const uint64_t bits = number.negative ? -number.magnitude : number.magnitude;
  if (isSigned) {
    const uint64_t extreme = uint64_t{INT64_MAX} + (number.negative ? 1 : 0);
    return number.overflow || number.magnitude > extreme ? extreme : bits;
  }
  const bool belowInt =
      destSize == sizeof(int32_t) && number.negative && number.magnitude > uint64_t{1} << 32;
  return number.overflow || belowInt ? UINT64_MAX : bits;
}

template <typename T, typename Value>
void StoreAs(void* dest, Value value) {
  const auto stored = static_cast<T>(value);
  std::memcpy(dest, &stored, sizeof stored);
}

void StoreInteger(void* dest, size_t size, uint64_t bits) {
  if (size == sizeof(uint8_t)) StoreAs<uint8_t>(dest, bits);
  if (size == sizeof(uint16_t)) StoreAs<uint16_t>(dest, bits);
  if (size == sizeof(uint32_t)) StoreAs<uint32_t>(dest, bits);
  if (size == sizeof(uint64_t)) StoreAs<uint64_t>(dest, bits);
}

template <typename Char>
class Scanner {
 public:
  Scanner(ScanStream& stream, const Char* format, va_list argList)
      : input_(stream), format_(format), arguments_(argList) {}

  int Run() {
    Step step = Step::kGoOn;
    while (step == Step::kGoOn && *format_ != 0) {
      const uint32_t code = CodeOf(*format_++);
      if (IsSpace<Char>(code)) {
        SkipSpace();
      } else if (code == '%') {
        step = ScanDirective();
      } else if (!Match(code)) {
        step = Step::kStop;
      }
    }
    // Plain text alone counts as a match only when it was all that the format asked for.
    const bool matched = converted_ || (step == Step::kGoOn && input_.Consumed() != 0);
    if (input_.Ended()) return matched ? assigned_ : SCAN_RESULT_EOF;
    return step == Step::kError ? SCAN_RESULT_ERROR : assigned_;
  }

 private:
  void SkipSpace() {
    while (IsSpace<Char>(input_.Peek())) input_.Advance();
  }

  bool Match(uint32_t code) {
    if (input_.Peek() != code) return false;
    input_.Advance();
    return true;
  }

  Step ScanDirective() {
    const std::optional<ScanConversion> conversion = SecDecodeScanFlag(format_);
    if (!conversion) return Step::kError;
    if (conversion->width == 0) return Step::kStop;
    const int64_t type = conversion->Type();
    if (!IsOneOf(type, "c[n")) {
      SkipSpace();
      if (input_.Ended()) return Step::kStop;
    }
    if (!IsOneOf(type, "diouxpefgcs[n")) {
      return Match(conversion->character) ? Step::kGoOn : Step::kError;
    }

    void* const dest = conversion->suppressed ? nullptr : arguments_.Next<void*>();
    if (dest == nullptr && !conversion->suppressed) return Step::kError;
    if (!Convert(*conversion, dest)) return Step::kStop;
    converted_ = true;
    if (dest != nullptr && type != 'n') ++assigned_;
    return Step::kGoOn;
  }

  // From here on `dest` is null for a suppressed conversion, and false ends the scan.
  bool Convert(const ScanConversion& conversion, void* dest) {
    if (conversion.StoresText()) {
      return conversion.StoresWideText() ? ConvertText(conversion, static_cast<wchar_t*>(dest))
                                         : ConvertText(conversion, static_cast<char*>(dest));
    }
    if (IsOneOf(conversion.Type(), "efg")) return ConvertFloat(conversion, dest);
    if (conversion.Type() != 'n') return ConvertInteger(conversion, dest);
    const size_t size = conversion.isLong ? sizeof(int64_t) : conversion.SmallIntegerSize();
    if (dest != nullptr) StoreInteger(dest, size, input_.Consumed());
    return true;
  }

  bool ConvertInteger(const ScanConversion& conversion, void* dest) {
    const int64_t type = conversion.Type();
    ScanField field(input_, conversion.width);
    const std::optional<ScannedInteger> number = ReadInteger(field, type);
    if (number && dest != nullptr) {
      const bool is64Bit = conversion.is64Bit || type == 'p';
      const size_t size = is64Bit ? sizeof(int64_t) : conversion.SmallIntegerSize();
      StoreInteger(dest, size, ToBits(*number, IsOneOf(type, "di"), size));
    }
    return number.has_value();
  }

  bool ConvertFloat(const ScanConversion& conversion, void* dest) {
    ScanField field(input_, conversion.width);
    const std::optional<double> value = ReadFloat(field);
    if (value && dest != nullptr) {
      conversion.isLong ? StoreAs<double>(dest, *value) : StoreAs<float>(dest, *value);
    }
    return value.has_value();
  }

  template <typename Text>
  bool ConvertText(const ScanConversion& conversion, Text* dest) {
    const size_t size = dest != nullptr ? arguments_.Next<uint32_t>() : 0;
    if (dest != nullptr && !IsValidSize<Text>(size)) return false;

    if (conversion.Type() == 'c') {
      const auto any = [](int64_t) { return true; };
      return ReadText(conversion.width.value_or(1), any, dest, size) > 0;
    }
    size_t length = 0;
    if (conversion.Type() == 's') {
      const auto notSpace = [](int64_t code) { return !IsAsciiSpace(code); };
      length = ReadText(conversion.width, notSpace, dest, size - 1);
    } else if (const auto set = ScanSet<Char>::Parse(format_)) {
      const auto inSet = [&set](int64_t code) { return set->Accepts(code); };
      length = ReadText(conversion.width, inSet, dest, size - 1);
    } else if (dest != nullptr) {
      dest[0] = 0;
    }
    if (length > 0 && dest != nullptr) dest[length] = 0;
    return length > 0;
  }

  // Stores the characters that `accepts` takes, and answers their length. When they need more than
  // `capacity`, empties `dest` and answers 0.
  template <typename Text, typename Accepts>
  size_t ReadText(std::optional<int> width, Accepts accepts, Text* dest, size_t capacity) {
    ScanField field(input_, width);
    size_t length = 0;
    for (int64_t code = 0; (code = field.Peek()) != kEndOfInput && accepts(code);) {
      field.Advance();
      const bool full = dest != nullptr && length == capacity;
      Text units[MB_LEN_MAX];
      const size_t count = full ? 0 : Recode(code, units);
      if (dest == nullptr) {
        ++length;
      } else if (full || count > capacity - length) {
        dest[0] = 0;
        return 0;
      } else {
        std::copy_n(units, count, dest + length);
        length += count;
      }
    }
    return length;
  }

  // Turns the character just consumed into the destination's kind, and answers how many units
  // that makes: none for a wide character that the locale cannot express.
  template <typename Text>
  size_t Recode(int64_t code, Text (&units)[MB_LEN_MAX]) {
    units[0] = static_cast<Text>(code);
    if constexpr (kIsWide<Char> && !kIsWide<Text>) {
      std::mbstate_t state{};
      const size_t count = std::wcrtomb(units, static_cast<wchar_t>(code), &state);
      return count <= MB_LEN_MAX ? count : 0;
    } else if constexpr (!kIsWide<Char> && kIsWide<Text>) {
      if (code >= 0x80) units[0] = ReadMultibyte(static_cast<char>(code));
    }
    return 1;
  }

  // The bytes after the first do not count against the field's width.
  wchar_t ReadMultibyte(char first) {
    char bytes[kMaxMultibyteLength] = {first};
    const size_t limit = std::min<size_t>(MB_CUR_MAX, kMaxMultibyteLength);
    for (size_t length = 1;; ++length) {
      std::mbstate_t state{};
      wchar_t c = 0;
      if (std::mbrtowc(&c, bytes, length, &state) <= length) return c;
      if (length == limit || input_.Peek() == kEndOfInput) return L'?';
      bytes[length] = static_cast<char>(input_.Peek());
      input_.Advance();
    }
  }

  ScanInput<Char> input_;
  const Char* format_;
  Arguments arguments_;
  int assigned_ = 0;
  bool converted_ = false;  // Also by a conversion that assigns nothing.
};

template <typename Char>
void ClearFirstDestination(const Char* buffer, const Char* format, va_list argList) {
  if (buffer == nullptr || format == nullptr) return;
  while (*format != 0 && *format != '%') ++format;
  if (!Consume(format, "%")) return;
  const std::optional<ScanConversion> conversion = SecDecodeScanFlag(format);
  if (!conversion || conversion->suppressed || !conversion->StoresText()) return;
  if (conversion->Type() == '[' && !ScanSet<Char>::Parse(format)) return;
  if (conversion->Type() != 's' && *buffer != 0) return;

  Arguments arguments(argList);
  void* const dest = arguments.Next<void*>();
  if (arguments.Next<uint32_t>() == 0 || dest == nullptr) return;
  conversion->StoresWideText() ? StoreAs<wchar_t>(dest, 0) : StoreAs<char>(dest, 0);
}

}  // namespace
}  // namespace Tonmerk::Bounds

using namespace Tonmerk::Bounds;

int SecInputS(ScanStream* stream, const char* format, va_list argList) {
  return Scanner<char>(*stream, format, argList).Run();
}

int SecInputSW(ScanStream* stream, const wchar_t* format, va_list argList) {
  return Scanner<wchar_t>(*stream, format, argList).Run();
}

void SecClearDestBuf(const char* buffer, const char* format, va_list argList) {
  ClearFirstDestination(buffer, format, argList);
}

void SecClearDestBufW(const wchar_t* buffer, const wchar_t* format, va_list argList) {
  ClearFirstDestination(buffer, format, argList);
}
