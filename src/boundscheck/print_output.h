// The destination of a printing call: the one place where printed characters are stored.
#pragma once

#include <algorithm>
#include <climits>
#include <cwchar>
#include <string_view>

#include "boundscheck/bounds.h"

namespace Tonmerk::Bounds {

// The first failure, of space or otherwise, decides the result; writing after it is harmless.
template <typename Char>
class PrintOutput {
 public:
  // `size` is at least 1.
  PrintOutput(Char* dest, size_t size) : begin_(dest), next_(dest), end_(dest + size) {}

  bool Failed() const { return failure_ != 0; }

  void Fail(int result) {
    if (!Failed()) failure_ = result;
  }

  void Put(Char c) {
    if (Reserve(1) != 0) *next_++ = c;
  }

  void Repeat(Char c, size_t count) { next_ = std::fill_n(next_, Reserve(count), c); }

  void Write(std::basic_string_view<Char> text) {
    next_ = std::copy_n(text.data(), Reserve(text.size()), next_);
  }

  // For digits and signs, which have the same value in both widths.
  void WriteAscii(std::string_view text) {
    next_ = std::copy_n(text.data(), Reserve(text.size()), next_);
  }

  // Text of the other width is converted as the calling thread's locale says.
  void Write(std::wstring_view text) requires(!kIsWide<Char>) {
    std::mbstate_t state{};
    for (size_t i = 0; i < text.size() && !Failed(); ++i) {
      char bytes[MB_LEN_MAX];
      const size_t length = std::wcrtomb(bytes, text[i], &state);
      if (length > sizeof bytes) return Fail(FMT_RESULT_ERROR);
      Write(std::string_view(bytes, length));
    }
  }

  void Write(std::string_view text) requires(kIsWide<Char>) {
    std::mbstate_t state{};
    while (!text.empty() && !Failed()) {
      wchar_t c = 0;
      const size_t length = std::mbrtowc(&c, text.data(), text.size(), &state);
      if (length > text.size()) return Fail(FMT_RESULT_ERROR);
      Put(c);
      text.remove_prefix(std::max<size_t>(length, 1));  // A null character reports no length.
    }
  }

  // Terminates the text, and answers its length or the failure.
  int Finish() {
    if (next_ == end_) Fail(FMT_RESULT_TRUNCATED);
    *(failure_ == FMT_RESULT_ERROR ? begin_ : std::min(next_, end_ - 1)) = 0;
    return Failed() ? failure_ : static_cast<int>(next_ - begin_);
  }

 private:
  // How many of `count` more characters fit.
  size_t Reserve(size_t count) {
    const auto room = static_cast<size_t>(end_ - next_);
    if (count <= room) return count;
    Fail(FMT_RESULT_TRUNCATED);
    return room;
  }

  Char* const begin_;
  Char* next_;
  Char* const end_;
  int failure_ = 0;
};

}  // namespace Tonmerk::Bounds
