#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include "boundscheck/bounds.h"
#include "zun/bounds_checked.h"

namespace Tonmerk::Bounds {
namespace {

// How many characters of the source a call may take. None: the whole string.
using Count = std::optional<size_t>;

template <typename Char>
BoundsResult Cleared(Char* dest, BoundsResult result) {
  dest[0] = 0;
  return result;
}

template <typename Char>
BoundsResult CheckArguments(Char* dest, size_t destMax, const Char* src, Count count) {
  if (!IsValidSize<Char>(destMax)) return BOUNDS_RANGE;
  if (dest == nullptr) return BOUNDS_INVALID;
  if (src == nullptr) return Cleared(dest, BOUNDS_INVALID_RESET);
  if (count > kMaxLength<Char>) return Cleared(dest, BOUNDS_RANGE_RESET);
  return BOUNDS_OK;
}

template <typename Char>
void WriteString(Char* dest, const Char* src, size_t length) {
  std::memcpy(dest, src, length * sizeof(Char));
  dest[length] = 0;
}

struct CopyPlan {
  BoundsResult result = BOUNDS_OK;
  std::optional<size_t> length;  // None when the call is already settled.
};

// All of a copy but the test for overlap and the copying itself.
template <typename Char>
CopyPlan PlanCopy(Char* dest, size_t destMax, const Char* src, Count count) {
  const BoundsResult result = CheckArguments(dest, destMax, src, count);
  if (result != BOUNDS_OK) return {result};
  if (count == 0U) return {Cleared(dest, BOUNDS_OK)};
  const size_t length = BoundedLength(src, std::min(destMax, count.value_or(destMax)));
  if (length == destMax) return {Cleared(dest, BOUNDS_RANGE_RESET)};
  return {BOUNDS_OK, length};
}

template <typename Char>
BoundsResult CopyString(Char* dest, size_t destMax, const Char* src, Count count = {}) {
  const CopyPlan plan = PlanCopy(dest, destMax, src, count);
  if (!plan.length) return plan.result;
  const size_t length = *plan.length;
  if (dest == src) {
    if (count && !kIsWide<Char>) dest[length] = 0;
    return BOUNDS_OK;
  }
  if (Overlap(dest, src, (length + 1) * sizeof(Char))) return Cleared(dest, BOUNDS_OVERLAP_RESET);
  WriteString(dest, src, length);
  return BOUNDS_OK;
}

template <typename Char>
BoundsResult AppendString(Char* dest, size_t destMax, const Char* src, Count count = {}) {
  const BoundsResult result = CheckArguments(dest, destMax, src, count);
  if (result != BOUNDS_OK) return result;
  const size_t destLength = BoundedLength(dest, destMax);
  const size_t srcLength = BoundedLength(src, count.value_or(destMax - destLength));
  const size_t length = destLength + srcLength;
  const bool unterminated = destLength == destMax;

  if (dest != src && (IsInside(src, dest, (length + 1) * sizeof(Char)) ||
                      IsInside(dest, src, (srcLength + 1) * sizeof(Char)))) {
    // A source that only follows an unterminated destination is not what is wrong with the call.
    const bool blameDest = unterminated && std::less_equal<const Char*>()(dest + destLength, src);
    return Cleared(dest, blameDest ? BOUNDS_INVALID_RESET : BOUNDS_OVERLAP_RESET);
  }
  if (dest == src || length >= destMax) {
    return Cleared(dest, unterminated ? BOUNDS_INVALID_RESET : BOUNDS_RANGE_RESET);
  }
  WriteString(dest + destLength, src, srcLength);
  return BOUNDS_OK;
}

template <typename Char>
Char* NextToken(Char* text, const Char* delimiters, Char** context) {
  if (delimiters == nullptr || context == nullptr) return nullptr;
  if (text == nullptr) text = *context;
  if (text == nullptr) return nullptr;

  const std::basic_string_view<Char> set(delimiters);
  const auto isDelimiter = [set](Char c) { return set.find(c) != set.npos; };
  while (isDelimiter(*text)) ++text;
  Char* const token = *text != 0 ? text : nullptr;
  while (*text != 0 && !isDelimiter(*text)) ++text;
  if (*text != 0) *text++ = 0;
  *context = text;
  return token;
}

}  // namespace
}  // namespace Tonmerk::Bounds

using namespace Tonmerk::Bounds;

BoundsResult strcpy_s(char* dest, size_t destMax, const char* src) {
  return CopyString(dest, destMax, src);
}

BoundsResult wcscpy_s(wchar_t* dest, size_t destMax, const wchar_t* src) {
  return CopyString(dest, destMax, src);
}

BoundsResult strncpy_s(char* dest, size_t destMax, const char* src, size_t count) {
  return CopyString(dest, destMax, src, count);
}

BoundsResult wcsncpy_s(wchar_t* dest, size_t destMax, const wchar_t* src, size_t count) {
  return CopyString(dest, destMax, src, count);
}

BoundsResult strcat_s(char* dest, size_t destMax, const char* src) {
  return AppendString(dest, destMax, src);
}

BoundsResult wcscat_s(wchar_t* dest, size_t destMax, const wchar_t* src) {
  return AppendString(dest, destMax, src);
}

BoundsResult strncat_s(char* dest, size_t destMax, const char* src, size_t count) {
  return AppendString(dest, destMax, src, count);
}

BoundsResult wcsncat_s(wchar_t* dest, size_t destMax, const wchar_t* src, size_t count) {
  return AppendString(dest, destMax, src, count);
}

char* strtok_s(char* strToken, const char* strDelimit, char** context) {
  return NextToken(strToken, strDelimit, context);
}

wchar_t* wcstok_s(wchar_t* strToken, const wchar_t* strDelimit, wchar_t** context) {
  return NextToken(strToken, strDelimit, context);
}

BoundsResult strcpy_error(char* dest, size_t destMax, const char* src) {
  return PlanCopy(dest, destMax, src, {}).result;
}

BoundsResult strncpy_error(char* dest, size_t destMax, const char* src, size_t count) {
  return PlanCopy(dest, destMax, src, count).result;
}
