// The text of a floating-point number while it is being scanned.
#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "boundscheck/format_syntax.h"
#include "zun/bounds_checked.h"

namespace Tonmerk::Bounds {

// Allocates only for a very long number, never throws, and wipes whatever memory it gives up.
class FloatText {
 public:
  FloatText() = default;
  ~FloatText() { Wipe(); }
  FloatText(const FloatText&) = delete;
  FloatText& operator=(const FloatText&) = delete;

  // False when there is no more room to be had.
  bool Append(char c) {
    if (length_ + 1 == buffer_.size() && !Grow()) return false;
    buffer_[length_++] = c;
    return true;
  }

  std::optional<double> Value() {
    buffer_[length_] = 0;
    char* end = nullptr;
    const double value = std::strtod(buffer_.data(), &end);
    return end != buffer_.data() ? std::optional(value) : std::nullopt;
  }

 private:
  static constexpr size_t kLocalSize = 350;

  bool Grow() {
    const size_t size = 2 * buffer_.size() + 1;
    if (size > kMaxFieldSize) return false;
    std::unique_ptr<char[]> larger(new (std::nothrow) char[size]);
    if (!larger) return false;
    std::copy_n(buffer_.data(), length_, larger.get());
    Wipe();
    heap_ = std::move(larger);
    buffer_ = {heap_.get(), size};
    return true;
  }

  void Wipe() { memset_s(buffer_.data(), buffer_.size(), 0, length_); }

  std::array<char, kLocalSize> local_;
  std::unique_ptr<char[]> heap_;
  std::span<char> buffer_ = local_;
  size_t length_ = 0;
};

}  // namespace Tonmerk::Bounds
