// Prints with any format into destinations of exactly their stated size, narrow and wide. Besides
// what the sanitizers see, a cut text must be the start of the whole one.
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "boundscheck/arguments.h"
#include "boundscheck/print_conversion.h"
#include "zun/bounds_checked.h"

namespace Tonmerk::Bounds {
namespace {

constexpr size_t kAmple = 2048;
// The C library takes seconds over a number with millions of digits.
constexpr int kLongestFloat = 6000;

void Require(bool condition) {
  if (!condition) std::abort();
}

int Engine(char* dest, size_t size, const char* format, ...) {
  ZUN_FORWARD_ARGUMENTS(SecVsnprintfImpl, dest, size, format);
}

int Engine(wchar_t* dest, size_t size, const wchar_t* format, ...) {
  ZUN_FORWARD_ARGUMENTS(SecVswprintfImpl, dest, size, format);
}

template <typename Char, typename... Args>
void Print(size_t size, const std::vector<Char>& format, Args... args) {
  std::vector<Char> cut(size, '#');
  std::vector<Char> whole(kAmple, '#');
  const int result = Engine(cut.data(), size, format.data(), args...);
  const int wholeResult = Engine(whole.data(), kAmple, format.data(), args...);

  const size_t length = result == FMT_RESULT_TRUNCATED ? size - 1 : std::max(result, 0);
  Require(length < size && cut[length] == 0);
  Require(result == wholeResult || result == FMT_RESULT_TRUNCATED);
  Require(wholeResult == FMT_RESULT_ERROR || std::equal(&cut[0], &cut[length], whole.data()));
}

template <typename Char>
bool Parse(const Char** format, PrintConversion* conversion, ...) {
  va_list list;
  va_start(list, conversion);
  Arguments arguments(list);
  va_end(list);
  return ParsePrintConversion(*format, arguments, *conversion);
}

// A call's arguments are fixed when it is compiled, so the format is cut down to one conversion,
// with at most two stars, and the text around it.
template <typename Char>
void Fuzz(FuzzedDataProvider& data) {
  const auto size = data.ConsumeIntegralInRange<size_t>(1, 600);
  const int star1 = data.ConsumeIntegral<int>() >> data.ConsumeIntegralInRange(0, 31);
  const int star2 = data.ConsumeIntegral<int>() >> data.ConsumeIntegralInRange(0, 31);
  const auto bits = data.ConsumeIntegral<uint64_t>();
  const auto number = data.ConsumeFloatingPoint<double>();
  const std::string bytes = data.ConsumeRemainingBytesAsString();

  std::vector<Char> format;
  int stars = 0;
  for (const char c : bytes) {
    if (c == 0 || (c == '*' && ++stars > 2)) break;
    format.push_back(c);
  }
  format.push_back(0);
  const auto find = [&](const Char* from) {
    return std::find_if(from, &std::as_const(format).back(), [](Char c) { return c == '%'; });
  };
  PrintConversion conversion;
  const Char* const start = find(format.data());
  const Char* end = start + 1;
  if (*start == 0 || !Parse(&end, &conversion, star1, star2))
    return Print(size, format, star1, star2);
  stars = std::count(start, end, '*');
  format.resize(find(end) - format.data());
  format.push_back(0);
  format.shrink_to_fit();

  const auto print = [&](auto value) {
    if (stars == 0) Print(size, format, value);
    if (stars == 1) Print(size, format, star1, value);
    if (stars == 2) Print(size, format, star1, star2, value);
  };
  if (conversion.type == 's' || conversion.type == 'S') {
    // Terminated whether it is read as narrow or as wide text.
    std::vector<wchar_t> text(bytes.size() / sizeof(wchar_t) + 2);
    bytes.copy(reinterpret_cast<char*>(text.data()), bytes.size());
    print(bits != 0 ? text.data() : nullptr);
  } else if (std::string_view("eEfFgG").find(conversion.type) == std::string_view::npos) {
    print(bits);
  } else if (std::max(conversion.width, conversion.precision) <= kLongestFloat) {
    conversion.isLongDouble ? print(1.0L * number * number) : print(number);
  }
}

}  // namespace
}  // namespace Tonmerk::Bounds

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  [[maybe_unused]] static const char* const locale = std::setlocale(LC_CTYPE, "C.UTF-8");
  FuzzedDataProvider data(bytes, size);
  data.ConsumeBool() ? Tonmerk::Bounds::Fuzz<wchar_t>(data) : Tonmerk::Bounds::Fuzz<char>(data);
  return 0;
}
