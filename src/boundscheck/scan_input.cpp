#include "boundscheck/scan_input.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "boundscheck/bounds.h"
#include "boundscheck/format_syntax.h"

namespace Tonmerk::Bounds {
namespace {

template <typename Char>
size_t ByteOrderMarkSize(std::string_view start) {
  using namespace std::string_view_literals;
  if constexpr (kIsWide<Char>) {
    // The 32-bit mark first: skipping half of it would split every character after it.
    for (const auto mark : {"\xFF\xFE\0\0"sv, "\xFF\xFE"sv, "\xFE\xFF"sv}) {
      if (start.starts_with(mark)) return mark.size();
    }
    return 0;
  } else {
    constexpr auto kMark = "\xEF\xBB\xBF"sv;
    return start.starts_with(kMark) ? kMark.size() : 0;
  }
}

template <typename Char>
int64_t GetCharacter(FILE* file) {
  if constexpr (kIsWide<Char>) {
    const wint_t c = std::fgetwc(file);
    return c == WEOF ? kEndOfInput : c;
  } else {
    const int c = std::fgetc(file);
    return c == EOF ? kEndOfInput : c;
  }
}

template <typename Char>
void UngetCharacter(int64_t code, FILE* file) {
  if constexpr (kIsWide<Char>) {
    std::ungetwc(static_cast<wint_t>(code), file);
  } else {
    std::ungetc(static_cast<int>(code), file);
  }
}

}  // namespace

template <typename Char>
ScanInput<Char>::~ScanInput() {
  if (IsBuffering()) StopBuffering();
  if (IsUnbuffered() && next_ && !Ended()) UngetCharacter<Char>(*next_, stream_.fp);
}

template <typename Char>
void ScanInput<Char>::Advance() {
  next_.reset();
  ++charCount_;
  if (IsUnbuffered()) return;
  stream_.cur += sizeof(Char);
  stream_.count -= sizeof(Char);
  if (IsBuffering()) stream_.fileRealRead += sizeof(Char);
}

template <typename Char>
int64_t ScanInput<Char>::Read() {
  if ((stream_.flag & SCAN_FROM_FILE) != 0 && !IsBuffering()) StartBuffering();
  if (IsUnbuffered()) return GetCharacter<Char>(stream_.fp);
  if (IsBuffering() && stream_.count < sizeof(Char)) ReadBlock();
  if (stream_.count < sizeof(Char)) return kEndOfInput;
  Char c = 0;
  std::memcpy(&c, stream_.cur, sizeof c);
  return CodeOf(c);
}

template <typename Char>
void ScanInput<Char>::StartBuffering() {
  stream_.oriFilePos = std::ftell(stream_.fp);
  if (stream_.oriFilePos < 0) {
    // What is read ahead from a pipe could not be given back.
    stream_.flag = SCAN_FROM_STDIN;
    return;
  }
  stream_.cur = stream_.base = buffer_.data();
  stream_.count = stream_.fileRealRead = 0;
  ReadBlock();
  if (stream_.oriFilePos == 0) markSize_ = ByteOrderMarkSize<Char>({stream_.cur, stream_.count});
  stream_.cur += markSize_;
  stream_.count -= markSize_;
}

template <typename Char>
void ScanInput<Char>::ReadBlock() {
  std::memmove(stream_.base, stream_.cur, stream_.count);
  stream_.cur = stream_.base;
  stream_.count += std::fread(stream_.base + stream_.count, 1, kBlockSize, stream_.fp);
  if (stream_.count != 0) stream_.flag |= SCAN_FILE_BUFFERED;
}

template <typename Char>
void ScanInput<Char>::StopBuffering() {
  if (stream_.count != 0 || std::feof(stream_.fp) == 0) {
    const auto consumed = static_cast<int64_t>(markSize_ + stream_.fileRealRead);
    if (std::fseek(stream_.fp, stream_.oriFilePos + consumed, SEEK_SET) != 0) {
      stream_.oriFilePos = 0;
    }
  }
  stream_.cur = stream_.base = nullptr;
  stream_.count = 0;
}

template class ScanInput<char>;
template class ScanInput<wchar_t>;

}  // namespace Tonmerk::Bounds
