// The source of a scanning call, read with one character of look-ahead.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "zun/bounds_checked.h"

namespace Tonmerk::Bounds {

inline constexpr int64_t kEndOfInput = -1;

// Char is char or wchar_t. Destruction leaves the stream just after the last character consumed.
template <typename Char>
class ScanInput {
 public:
  explicit ScanInput(ScanStream& stream) : stream_(stream) {}
  ~ScanInput();
  ScanInput(const ScanInput&) = delete;
  ScanInput& operator=(const ScanInput&) = delete;

  // The value of the next character, or kEndOfInput.
  int64_t Peek() {
    if (!next_) next_ = Read();
    return *next_;
  }

  // Consumes the character that Peek answered.
  void Advance();

  // Whether Peek has met the end. Reads nothing.
  bool Ended() const { return next_ == kEndOfInput; }

  uint64_t Consumed() const { return charCount_; }

 private:
  static constexpr size_t kBlockSize = 1024;

  bool IsUnbuffered() const { return (stream_.flag & SCAN_FROM_STDIN) != 0; }
  bool IsBuffering() const { return stream_.base == buffer_.data(); }

  int64_t Read();
  void StartBuffering();
  void ReadBlock();
  void StopBuffering();

  ScanStream& stream_;
  std::optional<int64_t> next_;
  uint64_t charCount_ = 0;
  size_t markSize_ = 0;  // Of the byte-order mark that was skipped.
  // A block, after what the block before held of a split character.
  std::array<char, kBlockSize + sizeof(Char)> buffer_;
};

}  // namespace Tonmerk::Bounds
