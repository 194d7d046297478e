// Each function tests for success in one chain, and works out what was wrong only afterwards.
#include <cstring>

#include "boundscheck/bounds.h"
#include "zun/bounds_checked.h"

namespace Tonmerk::Bounds {
namespace {

bool CanCopy(const void* dest, size_t destMax, const void* src, size_t count) {
  return count <= destMax && destMax != 0 && dest != nullptr && src != nullptr;
}

bool CanFill(const void* dest, size_t destMax, size_t count) {
  return count <= destMax && dest != nullptr;
}

// Settles a copy that failed the tests for success.
[[gnu::cold]] BoundsResult DeclineCopy(void* dest, size_t destMax, const void* src, size_t count) {
  if (!IsValidSize<char>(destMax)) return BOUNDS_RANGE;
  if (dest == nullptr) return BOUNDS_INVALID;
  std::memset(dest, 0, destMax);
  if (src == nullptr) return BOUNDS_INVALID_RESET;
  return count > destMax ? BOUNDS_RANGE_RESET : BOUNDS_OVERLAP_RESET;
}

[[gnu::cold]] BoundsResult DeclineFill(void* dest, size_t destMax, int value) {
  if (!IsValidSize<char>(destMax)) return BOUNDS_RANGE;
  if (dest == nullptr) return BOUNDS_INVALID;
  std::memset(dest, value, destMax);
  return BOUNDS_RANGE_RESET;
}

// Covers up to 2 * kBlock bytes with two blocks of a size known to the compiler, one from each end.
// `write(offset, size)` then becomes a register move in place of a call.
template <size_t kBlock, typename Write>
[[gnu::always_inline]] inline void WriteSmall(size_t count, Write write) {
  if (count >= kBlock) {
    write(0, kBlock);
    write(count - kBlock, kBlock);
  } else if constexpr (kBlock > 1) {
    WriteSmall<kBlock / 2>(count, write);
  }
}

template <size_t kSmallCount, typename Write>
[[gnu::always_inline]] inline void WriteBytes(size_t count, Write write) {
  if constexpr (kSmallCount > 0) {
    if (count <= kSmallCount) return WriteSmall<kSmallCount / 2>(count, write);
  }
  write(0, count);
}

// Counts up to kSmallCount are served in line. A `destMax` above kSizeLimit is refused.
template <size_t kSmallCount, size_t kSizeLimit>
BoundsResult Copy(void* dest, size_t destMax, const void* src, size_t count) {
  if (destMax > kSizeLimit || !CanCopy(dest, destMax, src, count)) {
    return DeclineCopy(dest, destMax, src, count);
  }
  if (Overlap(dest, src, count)) {
    return dest == src ? BOUNDS_OK : DeclineCopy(dest, destMax, src, count);
  }
  WriteBytes<kSmallCount>(count, [=](size_t offset, size_t size) {
    std::memcpy(static_cast<char*>(dest) + offset, static_cast<const char*>(src) + offset, size);
  });
  return BOUNDS_OK;
}

template <size_t kSmallCount, size_t kSizeLimit>
BoundsResult Fill(void* dest, size_t destMax, int value, size_t count) {
  if (destMax > kSizeLimit || !CanFill(dest, destMax, count)) {
    return DeclineFill(dest, destMax, value);
  }
  WriteBytes<kSmallCount>(count, [=](size_t offset, size_t size) {
    std::memset(static_cast<char*>(dest) + offset, value, size);
  });
  // Callers wipe secrets with this, so the stores must survive even link-time optimisation.
  asm volatile("" : : "r"(dest) : "memory");
  return BOUNDS_OK;
}

BoundsResult CopyWide(decltype(memcpy_s) copyBytes, wchar_t* dest, size_t destMax,
                      const wchar_t* src, size_t count) {
  if (!IsValidSize<wchar_t>(destMax)) return BOUNDS_RANGE;
  if (count > destMax) {
    if (dest == nullptr) return BOUNDS_RANGE;
    std::memset(dest, 0, destMax * sizeof(wchar_t));
    return BOUNDS_RANGE_RESET;
  }
  return copyBytes(dest, destMax * sizeof(wchar_t), src, count * sizeof(wchar_t));
}

constexpr size_t kSmallCopy = 64;
constexpr size_t kSmallFill = 32;

}  // namespace
}  // namespace Tonmerk::Bounds

using namespace Tonmerk::Bounds;

BoundsResult memcpy_s(void* dest, size_t destMax, const void* src, size_t count) {
  return Copy<0, BOUNDS_MEM_MAX_LEN>(dest, destMax, src, count);
}

BoundsResult memcpy_sOptAsm(void* dest, size_t destMax, const void* src, size_t count) {
  return Copy<kSmallCopy, BOUNDS_MEM_MAX_LEN>(dest, destMax, src, count);
}

BoundsResult memcpy_sOptTc(void* dest, size_t destMax, const void* src, size_t count) {
  return Copy<kSmallCopy, SIZE_MAX>(dest, destMax, src, count);
}

BoundsResult memmove_s(void* dest, size_t destMax, const void* src, size_t count) {
  if (destMax > BOUNDS_MEM_MAX_LEN || !CanCopy(dest, destMax, src, count)) {
    return DeclineCopy(dest, destMax, src, count);
  }
  if (dest != src) std::memmove(dest, src, count);
  return BOUNDS_OK;
}

BoundsResult memset_s(void* dest, size_t destMax, int c, size_t count) {
  return Fill<0, BOUNDS_MEM_MAX_LEN>(dest, destMax, c, count);
}

BoundsResult memset_sOptAsm(void* dest, size_t destMax, int c, size_t count) {
  return Fill<kSmallFill, BOUNDS_MEM_MAX_LEN>(dest, destMax, c, count);
}

BoundsResult memset_sOptTc(void* dest, size_t destMax, int c, size_t count) {
  return Fill<kSmallFill, SIZE_MAX>(dest, destMax, c, count);
}

BoundsResult wmemcpy_s(wchar_t* dest, size_t destMax, const wchar_t* src, size_t count) {
  return CopyWide(memcpy_s, dest, destMax, src, count);
}

BoundsResult wmemmove_s(wchar_t* dest, size_t destMax, const wchar_t* src, size_t count) {
  return CopyWide(memmove_s, dest, destMax, src, count);
}
