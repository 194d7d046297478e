// What the printing and scanning tests share.
#pragma once

#include <locale.h>

#include <initializer_list>
#include <random>
#include <string>
#include <string_view>

namespace Tonmerk::Testing {

inline std::wstring Widen(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// The same choices in every run.
class Dice {
 public:
  int Below(int limit) { return static_cast<int>(random_() % limit); }

  template <typename T>
  T Pick(std::initializer_list<T> choices) {
    return choices.begin()[random_() % choices.size()];
  }

  // Of any magnitude, and often just beside a power of two.
  uint64_t Bits() {
    const int shift = Below(64);
    const uint64_t bits = Below(2) ? random_() >> shift : (uint64_t{1} << shift) + Below(3) - 1;
    return Below(2) ? bits : -bits;
  }

 private:
  std::mt19937_64 random_;
};

// Makes the thread's multibyte text UTF-8 while it lives.
class Utf8Locale {
 public:
  Utf8Locale() : previous_(uselocale(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr))) {}
  ~Utf8Locale() { freelocale(uselocale(previous_)); }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t previous_;
};

}  // namespace Tonmerk::Testing
