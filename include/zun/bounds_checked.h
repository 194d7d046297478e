/* Bounds-checked memory, string, printing and scanning functions, for C and C++.
 *
 * Each function takes the size of its destination, counted in the destination's own characters,
 * and refuses what would not fit. Most refusals also clear the destination, so that a caller who
 * ignores the result reads nothing stale or unterminated. A destination that is null, or whose size
 * is 0 or above the limit, is never written.
 *
 * Nothing here logs, locks or keeps state: any thread may call any function. */
#ifndef ZUN_BOUNDS_CHECKED_H_
#define ZUN_BOUNDS_CHECKED_H_

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "zun/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The largest size or count: in bytes, and in wide characters. */
#define BOUNDS_MEM_MAX_LEN 0x7FFFFFFFUL
#define BOUNDS_WCHAR_MAX_LEN 0x1FFFFFFFUL

/* What the memory and string functions answer. Above 128, the destination has been cleared. */
typedef int32_t BoundsResult;
enum {
  BOUNDS_OK = 0,
  BOUNDS_INVALID = 22,        /* The destination is null. */
  BOUNDS_RANGE = 34,          /* Its size is 0 or above the limit. */
  BOUNDS_INVALID_RESET = 150, /* The source is null, or the string to append to has no end. */
  BOUNDS_RANGE_RESET = 162,   /* The source or the count does not fit. */
  BOUNDS_OVERLAP_RESET = 182  /* Source and destination overlap. */
};

/* Answers the version of these functions as a constant text, and stores it as a number through
 * `verNumber` unless that is null. */
ZUN_EXPORT const char* GetZkRanvelVersion(uint16_t* verNumber);

/* ---- Memory. A cleared destination is zero from end to end. ---- */

/* Copying an area onto itself succeeds; any other overlap is refused. */
ZUN_EXPORT BoundsResult memcpy_s(void* dest, size_t destMax, const void* src, size_t count);
ZUN_EXPORT BoundsResult wmemcpy_s(wchar_t* dest, size_t destMax, const wchar_t* src, size_t count);

/* The areas may overlap. */
ZUN_EXPORT BoundsResult memmove_s(void* dest, size_t destMax, const void* src, size_t count);
ZUN_EXPORT BoundsResult wmemmove_s(wchar_t* dest, size_t destMax, const wchar_t* src, size_t count);

/* A count that does not fit fills the whole destination with `c`, and is BOUNDS_RANGE_RESET.
 * Filling none of an empty destination succeeds. The fill is never optimised away. */
ZUN_EXPORT BoundsResult memset_s(void* dest, size_t destMax, int c, size_t count);

/* As memcpy_s and memset_s, but small counts are served in line. The Tc forms are for callers who
 * vouch for `destMax`: one above the limit is accepted when all else is valid. */
ZUN_EXPORT BoundsResult memcpy_sOptAsm(void* dest, size_t destMax, const void* src, size_t count);
ZUN_EXPORT BoundsResult memcpy_sOptTc(void* dest, size_t destMax, const void* src, size_t count);
ZUN_EXPORT BoundsResult memset_sOptAsm(void* dest, size_t destMax, int c, size_t count);
ZUN_EXPORT BoundsResult memset_sOptTc(void* dest, size_t destMax, int c, size_t count);

/* ---- Strings. A cleared destination is the empty string; only its first character changes. ----
 *
 * Sizes include the terminator. No string is read further than the call could use it. */

ZUN_EXPORT BoundsResult strcpy_s(char* dest, size_t destMax, const char* src);
ZUN_EXPORT BoundsResult wcscpy_s(wchar_t* dest, size_t destMax, const wchar_t* src);

/* Copy at most `count` characters, then one terminator. Given the same string twice, strncpy_s
 * cuts it in place while wcsncpy_s leaves it whole. */
ZUN_EXPORT BoundsResult strncpy_s(char* dest, size_t destMax, const char* src, size_t count);
ZUN_EXPORT BoundsResult wcsncpy_s(wchar_t* dest, size_t destMax, const wchar_t* src, size_t count);

ZUN_EXPORT BoundsResult strcat_s(char* dest, size_t destMax, const char* src);
ZUN_EXPORT BoundsResult wcscat_s(wchar_t* dest, size_t destMax, const wchar_t* src);

/* Append at most `count` characters, then one terminator. */
ZUN_EXPORT BoundsResult strncat_s(char* dest, size_t destMax, const char* src, size_t count);
ZUN_EXPORT BoundsResult wcsncat_s(wchar_t* dest, size_t destMax, const wchar_t* src, size_t count);

/* Answer the next token of `strToken`, or with a null `strToken` of the string at `*context`; null
 * when there is none. The delimiter after the token is overwritten with a terminator. */
ZUN_EXPORT char* strtok_s(char* strToken, const char* strDelimit, char** context);
ZUN_EXPORT wchar_t* wcstok_s(wchar_t* strToken, const wchar_t* strDelimit, wchar_t** context);

/* For callers that copy with code of their own: refuse and clear as strcpy_s and strncpy_s would,
 * but never copy and never look for overlap. */
ZUN_EXPORT BoundsResult strcpy_error(char* dest, size_t destMax, const char* src);
ZUN_EXPORT BoundsResult strncpy_error(char* dest, size_t destMax, const char* src, size_t count);

/* ---- Printing ----
 *
 * Formats are those of printf, without %n, %a and %A, and with the size prefixes I, I32, I64 and w
 * (wide text). In narrow and wide formats alike %s takes a narrow string and %ls a wide one. The
 * result is the number of characters before the terminator; unless noted, any failure is -1 and
 * leaves the empty string. */

ZUN_EXPORT int sprintf_s(char* dest, size_t destMax, const char* format, ...);
ZUN_EXPORT int vsprintf_s(char* dest, size_t destMax, const char* format, va_list argList);
ZUN_EXPORT int swprintf_s(wchar_t* dest, size_t destMax, const wchar_t* format, ...);
ZUN_EXPORT int vswprintf_s(wchar_t* dest, size_t destMax, const wchar_t* format, va_list argList);

/* With `count` below `destMax`, a longer text is cut to `count` characters and kept; the result is
 * -1 all the same. */
ZUN_EXPORT int snprintf_s(char* dest, size_t destMax, size_t count, const char* format, ...);
ZUN_EXPORT int vsnprintf_s(char* dest, size_t destMax, size_t count, const char* format,
                           va_list argList);

/* A text that does not fit is cut and kept, and the result is `destMax` - 1. */
ZUN_EXPORT int snprintf_truncated_s(char* dest, size_t destMax, const char* format, ...);
ZUN_EXPORT int vsnprintf_truncated_s(char* dest, size_t destMax, const char* format,
                                     va_list argList);

/* The engines under the functions above. They trust `dest`, `destMax` and `format`. */
enum {
  FMT_RESULT_ERROR = -1,    /* A bad format or an unconvertible character; `dest` is empty. */
  FMT_RESULT_TRUNCATED = -2 /* `dest` holds as much as fits, terminated. */
};
ZUN_EXPORT int SecVsnprintfImpl(char* dest, size_t destMax, const char* format, va_list argList);
ZUN_EXPORT int SecVswprintfImpl(wchar_t* dest, size_t destMax, const wchar_t* format,
                                va_list argList);

/* ---- Scanning ----
 *
 * Formats are those of scanf, with decimal floating-point numbers only, stored as float or double.
 * Each %c, %s and %[ takes two arguments: the destination, then its size as a 32-bit unsigned
 * number. A field that does not fit empties its destination and ends the scan. The result is the
 * number of values assigned; -1 for a bad format, a null destination, or input that ended before
 * anything matched. */

ZUN_EXPORT int sscanf_s(const char* buffer, const char* format, ...);
ZUN_EXPORT int vsscanf_s(const char* buffer, const char* format, va_list argList);
ZUN_EXPORT int swscanf_s(const wchar_t* buffer, const wchar_t* format, ...);
ZUN_EXPORT int vswscanf_s(const wchar_t* buffer, const wchar_t* format, va_list argList);

ZUN_EXPORT int scanf_s(const char* format, ...);
ZUN_EXPORT int vscanf_s(const char* format, va_list argList);
ZUN_EXPORT int wscanf_s(const wchar_t* format, ...);
ZUN_EXPORT int vwscanf_s(const wchar_t* format, va_list argList);

/* These skip a byte-order mark at the start of a file, and leave the stream just after the last
 * character consumed. The wide forms read a seekable file as raw wchar_t values. */
ZUN_EXPORT int fscanf_s(FILE* stream, const char* format, ...);
ZUN_EXPORT int vfscanf_s(FILE* stream, const char* format, va_list argList);
ZUN_EXPORT int fwscanf_s(FILE* stream, const wchar_t* format, ...);
ZUN_EXPORT int vfwscanf_s(FILE* stream, const wchar_t* format, va_list argList);

/* Reads a line of standard input, or as much as fits, without the carriage returns and line feeds
 * at its end. Answers `buffer`; null at the end of the input or on any failure. */
ZUN_EXPORT char* gets_s(char* buffer, size_t numberOfElements);

/* Where a scanning engine reads. Zero it, then set `flag` and either `cur` and `count`, or `fp`. */
typedef struct ScanStream {
  uint32_t flag;         /* SCAN_* bits. */
  char* base;            /* The engine's buffer for a file, while it scans. */
  const char* cur;       /* The next character, in memory or in that buffer. */
  uint64_t count;        /* Bytes left at `cur`. */
  FILE* fp;              /* Null for memory. */
  uint64_t fileRealRead; /* Bytes consumed from the buffer. */
  int64_t oriFilePos;    /* Where the file stood when buffering began. */
} ScanStream;
enum {
  SCAN_FROM_MEMORY = 1,
  SCAN_FROM_FILE = 2,    /* Read in blocks, and repositioned afterwards. */
  SCAN_FROM_STDIN = 4,   /* Read one character at a time. */
  SCAN_FILE_BUFFERED = 8 /* Set by the engine once it has read a block. */
};

/* The engines under the functions above. They trust `stream` and `format`. */
enum {
  SCAN_RESULT_EOF = -1,  /* The input ended before anything matched. */
  SCAN_RESULT_ERROR = -2 /* A bad format or a null destination. */
};
ZUN_EXPORT int SecInputS(ScanStream* stream, const char* format, va_list argList);
ZUN_EXPORT int SecInputSW(ScanStream* stream, const wchar_t* format, va_list argList);

/* For input that is refused unscanned: empty the destination of the format's first conversion, if
 * that is %s, or is %c or %[ while `buffer` is empty. */
ZUN_EXPORT void SecClearDestBuf(const char* buffer, const char* format, va_list argList);
ZUN_EXPORT void SecClearDestBufW(const wchar_t* buffer, const wchar_t* format, va_list argList);

#ifdef __cplusplus
}
#endif

#endif /* ZUN_BOUNDS_CHECKED_H_ */
