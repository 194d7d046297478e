// The printing functions: they check their arguments, and differ in what they make of a cut text.
#include "boundscheck/arguments.h"
#include "boundscheck/bounds.h"
#include "zun/bounds_checked.h"

namespace Tonmerk::Bounds {
namespace {

constexpr int kFailed = -1;

template <typename Char>
bool IsWritable(const Char* dest, size_t destMax) {
  return dest != nullptr && IsValidSize<Char>(destMax);
}

template <typename Char>
int Fail(Char* dest, size_t destMax) {
  if (IsWritable(dest, destMax)) dest[0] = 0;
  return kFailed;
}

template <typename Char, typename Engine>
int PrintWhole(Engine engine, Char* dest, size_t destMax, const Char* format, va_list argList) {
  if (!IsWritable(dest, destMax) || format == nullptr) return Fail(dest, destMax);
  const int result = engine(dest, destMax, format, argList);
  return result >= 0 ? result : Fail(dest, destMax);
}

}  // namespace
}  // namespace Tonmerk::Bounds

using namespace Tonmerk::Bounds;

int vsprintf_s(char* dest, size_t destMax, const char* format, va_list argList) {
  return PrintWhole(SecVsnprintfImpl, dest, destMax, format, argList);
}

int vswprintf_s(wchar_t* dest, size_t destMax, const wchar_t* format, va_list argList) {
  return PrintWhole(SecVswprintfImpl, dest, destMax, format, argList);
}

int vsnprintf_s(char* dest, size_t destMax, size_t count, const char* format, va_list argList) {
  if (!IsWritable(dest, destMax) || format == nullptr || count >= BOUNDS_MEM_MAX_LEN) {
    return Fail(dest, destMax);
  }
  if (count >= destMax) return vsprintf_s(dest, destMax, format, argList);
  const int result = SecVsnprintfImpl(dest, count + 1, format, argList);
  return result >= 0 ? result : kFailed;
}

int vsnprintf_truncated_s(char* dest, size_t destMax, const char* format, va_list argList) {
  if (!IsWritable(dest, destMax) || format == nullptr) return Fail(dest, destMax);
  const int result = SecVsnprintfImpl(dest, destMax, format, argList);
  return result == FMT_RESULT_TRUNCATED ? static_cast<int>(destMax - 1) : result;
}

int sprintf_s(char* dest, size_t destMax, const char* format, ...) {
  ZUN_FORWARD_ARGUMENTS(vsprintf_s, dest, destMax, format);
}

int swprintf_s(wchar_t* dest, size_t destMax, const wchar_t* format, ...) {
  ZUN_FORWARD_ARGUMENTS(vswprintf_s, dest, destMax, format);
}

int snprintf_s(char* dest, size_t destMax, size_t count, const char* format, ...) {
  ZUN_FORWARD_ARGUMENTS(vsnprintf_s, dest, destMax, count, format);
}

int snprintf_truncated_s(char* dest, size_t destMax, const char* format, ...) {
  ZUN_FORWARD_ARGUMENTS(vsnprintf_truncated_s, dest, destMax, format);
}
