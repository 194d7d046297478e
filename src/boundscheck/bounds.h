// What all the bounds-checked functions agree on: valid sizes, string lengths and overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <type_traits>

#include "zun/bounds_checked.h"

namespace Tonmerk::Bounds {

template <typename Char>
inline constexpr bool kIsWide = std::is_same_v<Char, wchar_t>;

// The largest size or count, in characters.
template <typename Char>
inline constexpr size_t kMaxLength = kIsWide<Char> ? BOUNDS_WCHAR_MAX_LEN : BOUNDS_MEM_MAX_LEN;

template <typename Char>
constexpr bool IsValidSize(size_t size) {
  return size != 0 && size <= kMaxLength<Char>;
}

// The length of `text`, or `limit` when that many characters hold no terminator.
inline size_t BoundedLength(const char* text, size_t limit) { return strnlen(text, limit); }
inline size_t BoundedLength(const wchar_t* text, size_t limit) { return wcsnlen(text, limit); }

// Whether `pointer` lies within the `size` bytes at `area`.
inline bool IsInside(const void* pointer, const void* area, size_t size) {
  return reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(area) < size;
}

// Whether two areas of `size` bytes share a byte.
inline bool Overlap(const void* a, const void* b, size_t size) {
  return IsInside(a, b, size) || IsInside(b, a, size);
}

}  // namespace Tonmerk::Bounds
