// The scanning functions: they check their arguments and describe their source to an engine.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "boundscheck/arguments.h"
#include "boundscheck/bounds.h"
#include "zun/bounds_checked.h"

namespace Tonmerk::Bounds {
namespace {

constexpr int kFailed = -1;

template <typename Char, typename Engine, typename Clear>
int ScanString(Engine engine, Clear clear, const Char* buffer, const Char* format,
               va_list argList) {
  if (buffer == nullptr || format == nullptr) return kFailed;
  const size_t length = BoundedLength(buffer, kMaxLength<Char> + 1);
  if (!IsValidSize<Char>(length)) {
    clear(buffer, format, argList);
    return kFailed;
  }
  ScanStream stream{.flag = SCAN_FROM_MEMORY,
                    .cur = reinterpret_cast<const char*>(buffer),
                    .count = length * sizeof(Char)};
  return std::max(engine(&stream, format, argList), kFailed);
}

template <typename Char, typename Engine>
int ScanFile(Engine engine, FILE* file, const Char* format, va_list argList) {
  if (file == nullptr || format == nullptr) return kFailed;
  ScanStream stream{.flag = file == stdin ? SCAN_FROM_STDIN : SCAN_FROM_FILE, .fp = file};
  return std::max(engine(&stream, format, argList), kFailed);
}

}  // namespace
}  // namespace Tonmerk::Bounds

using namespace Tonmerk::Bounds;

int vsscanf_s(const char* buffer, const char* format, va_list argList) {
  return ScanString(SecInputS, SecClearDestBuf, buffer, format, argList);
}

int vswscanf_s(const wchar_t* buffer, const wchar_t* format, va_list argList) {
  return ScanString(SecInputSW, SecClearDestBufW, buffer, format, argList);
}

int vfscanf_s(FILE* stream, const char* format, va_list argList) {
  return ScanFile(SecInputS, stream, format, argList);
}

int vfwscanf_s(FILE* stream, const wchar_t* format, va_list argList) {
  return ScanFile(SecInputSW, stream, format, argList);
}

int vscanf_s(const char* format, va_list argList) { return vfscanf_s(stdin, format, argList); }

int vwscanf_s(const wchar_t* format, va_list argList) { return vfwscanf_s(stdin, format, argList); }

int sscanf_s(const char* buffer, const char* format, ...) {
  ZUN_FORWARD_ARGUMENTS(vsscanf_s, buffer, format);
}

int swscanf_s(const wchar_t* buffer, const wchar_t* format, ...) {
  ZUN_FORWARD_ARGUMENTS(vswscanf_s, buffer, format);
}

int fscanf_s(FILE* stream, const char* format, ...) {
  ZUN_FORWARD_ARGUMENTS(vfscanf_s, stream, format);
}

int fwscanf_s(FILE* stream, const wchar_t* format, ...) {
  ZUN_FORWARD_ARGUMENTS(vfwscanf_s, stream, format);
}

int scanf_s(const char* format, ...) { ZUN_FORWARD_ARGUMENTS(vscanf_s, format); }

int wscanf_s(const wchar_t* format, ...) { ZUN_FORWARD_ARGUMENTS(vwscanf_s, format); }

char* gets_s(char* buffer, size_t numberOfElements) {
  if (buffer == nullptr || !IsValidSize<char>(numberOfElements)) return nullptr;
  if (std::fgets(buffer, static_cast<int>(numberOfElements), stdin) == nullptr) return nullptr;
  char* end = buffer + std::strlen(buffer);
  while (end != buffer && (end[-1] == '\r' || end[-1] == '\n')) *--end = 0;
  return buffer;
}
