// The bounds-checked functions beside the C library's own, on the same work.
#include <cstdio>
#include <cstring>

#include <benchmark/benchmark.h>

#include "zun/bounds_checked.h"

namespace {

// Buffer size, alignment, copied count and the capacity given to memcpy_s alike, so the checked
// copy just fits.
constexpr size_t kPage = 4096;

template <typename Copy>
void CopyPage(benchmark::State& state, Copy copy) {
  // Each lambda has a type of its own, so each instance of this template has its own pair of
  // pages.
  alignas(kPage) static char pages[2][kPage];
  size_t count = kPage;
  for (auto _ : state) {
    benchmark::DoNotOptimize(count);  // Or the compiler would expand memcpy in line.
    benchmark::DoNotOptimize(copy(pages[0], pages[1], count));
    // Nothing reads the destination, so the compiler must be made to treat memory as observed, or
    // it could drop the copy.
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(CopyPage, , [](char* dest, const char* src, size_t count) {
  return std::memcpy(dest, src, count);
})->Name("memcpy_4k");
BENCHMARK_CAPTURE(CopyPage, , [](char* dest, const char* src, size_t count) {
  return memcpy_s(dest, kPage, src, count);
})->Name("memcpy_s_4k");

using PrintFunction = int (*)(char*, size_t, const char*, ...);

void PrintIntegers(benchmark::State& state, PrintFunction print) {
  char text[128];
  for (auto _ : state) {
    // The text is 6 + 1 + 8 + 1 + 14 = 30 characters, well inside the buffer's 128.
    benchmark::DoNotOptimize(
        print(text, sizeof text, "%d %08x %lld", -12345, 0xBEEFU, 20261226173126LL));
  }
}
BENCHMARK_CAPTURE(PrintIntegers, , std::snprintf)->Name("snprintf_integers");
BENCHMARK_CAPTURE(PrintIntegers, , sprintf_s)->Name("sprintf_s_integers");

void PrintStrings(benchmark::State& state, PrintFunction print) {
  char text[128];
  for (auto _ : state) {
    // "%-10s" pads "user" with six spaces, and the whole comes to 77 characters, so it is not
    // truncated.
    benchmark::DoNotOptimize(print(text, sizeof text, "the models of %-10s are kept in %s/%s",
                                   "user", "/data/service/zun/models", "enroll_model.pb"));
  }
}
BENCHMARK_CAPTURE(PrintStrings, , std::snprintf)->Name("snprintf_strings");
BENCHMARK_CAPTURE(PrintStrings, , sprintf_s)->Name("sprintf_s_strings");

}  // namespace
