// What printing and scanning formats have in common.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace Tonmerk::Bounds {

// The largest width or precision. One written in a format may exceed it by its last digit.
inline constexpr int kMaxFieldSize = 214'748'360;

// A character's value, whether or not its type is signed on this platform.
template <typename Char>
constexpr uint32_t CodeOf(Char c) {
  return static_cast<std::make_unsigned_t<Char>>(c);
}

constexpr bool IsDigit(int64_t code) { return code >= '0' && code <= '9'; }

constexpr bool IsOneOf(int64_t code, std::string_view set) {
  return code > 0 && code < 0x80 && set.find(static_cast<char>(code)) != std::string_view::npos;
}

// Adds a digit to a width or precision. False when the number is too long to take it.
constexpr bool AppendDigit(int& number, uint32_t digit) {
  if (number > kMaxFieldSize / 10) return false;
  number = number * 10 + static_cast<int>(digit - '0');
  return true;
}

// Steps over `text` if the format goes on with it.
template <typename Char>
constexpr bool Consume(const Char*& format, std::string_view text) {
  const Char* next = format;
  for (const char c : text) {
    if (CodeOf(*next++) != CodeOf(c)) return false;
  }
  format = next;
  return true;
}

}  // namespace Tonmerk::Bounds
