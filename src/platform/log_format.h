// Log formats, checked against their arguments when the program is compiled.
//
// A format is printf's, with the device log's "{public}" mark allowed after each '%'.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace Tonmerk::Platform {

inline constexpr std::string_view kPublicMark = "{public}";

namespace Detail {

enum class ArgKind { kUnprintable, kInt, kLong, kDouble, kText, kPointer };

template <typename T>
constexpr ArgKind KindOf() {
  if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    return sizeof(T) <= sizeof(int) ? ArgKind::kInt : ArgKind::kLong;
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    return ArgKind::kDouble;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_convertible_v<T, const char*>) {
    return ArgKind::kText;
  } else {
    return std::is_pointer_v<T> ? ArgKind::kPointer : ArgKind::kUnprintable;
  }
}

// Removes one conversion, its '%' already gone, from the front of `format`; answers what it prints.
constexpr ArgKind TakeConversion(std::string_view& format) {
  if (format.starts_with(kPublicMark)) format.remove_prefix(kPublicMark.size());
  const size_t sizeAt = format.find_first_not_of("-+ #.0123456789");
  const size_t letterAt = format.find_first_not_of("lz", sizeAt);
  if (letterAt == std::string_view::npos) return ArgKind::kUnprintable;

  const char letter = format[letterAt];
  const bool isLong = letterAt > sizeAt;
  format.remove_prefix(letterAt + 1);
  switch (letter) {
    case 'd':
    case 'u':
    case 'x':
      return isLong ? ArgKind::kLong : ArgKind::kInt;
    case 'f':
    case 'g':
      return ArgKind::kDouble;
    case 's':
      return isLong ? ArgKind::kUnprintable : ArgKind::kText;
    case 'p':
      return ArgKind::kPointer;
    default:
      return ArgKind::kUnprintable;
  }
}

constexpr bool FormatTakes(std::string_view format, std::initializer_list<ArgKind> args) {
  const ArgKind* arg = args.begin();
  while (!format.empty()) {
    const char next = format.front();
    format.remove_prefix(1);
    if (next != '%') continue;
    if (format.starts_with('%')) {
      format.remove_prefix(1);
      continue;
    }
    const ArgKind wanted = TakeConversion(format);
    if (wanted == ArgKind::kUnprintable || arg == args.end() || *arg++ != wanted) return false;
  }
  return arg == args.end();
}

// Has no definition and is not constexpr, so a format that leads here stops the build.
void LogFormatDoesNotFitItsArguments();

}  // namespace Detail

// Whether `format` prints exactly the arguments `Args`, in that order.
template <typename... Args>
constexpr bool FormatFits(std::string_view format) {
  return Detail::FormatTakes(format, {Detail::KindOf<std::decay_t<Args>>()...});
}

// A string literal that is known to fit `Args`.
template <typename... Args>
struct LogFormat {
  // NOLINTNEXTLINE(google-explicit-constructor): made from the literal at the call.
  consteval LogFormat(const char* literal) : text(literal) {
    if (!FormatFits<Args...>(literal)) Detail::LogFormatDoesNotFitItsArguments();
  }

  const char* text;
};

}  // namespace Tonmerk::Platform
