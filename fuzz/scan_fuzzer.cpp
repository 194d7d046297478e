// Scans any input with any format into destinations of exactly their size, narrow and wide. Besides
// what the sanitizers see, a file must give the same values as a string.
#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "boundscheck/scan_conversion.h"
#include "zun/bounds_checked.h"

namespace Tonmerk::Bounds {
namespace {

// The arguments that a format asks for. Pointers and sizes both travel as one machine word.
struct Destinations {
  std::vector<std::vector<char>> memory;
  std::array<uintptr_t, 16> words{};  // Those left over are null, which ends a scan.

  template <typename Char>
  Destinations(const Char* format, uint32_t textSize) {
    for (size_t next = 0; *format != 0 && next + 3 <= words.size();) {
      if (*format++ != '%') continue;
      const auto conversion = SecDecodeScanFlag(format);
      if (!conversion) break;
      if (conversion->Type() == '[') ScanSet<Char>::Parse(format);
      if (conversion->suppressed || !IsOneOf(conversion->Type(), "diouxpefgcs[n")) continue;
      memory.emplace_back(SizeOf(*conversion, textSize), '#');
      words[next++] = reinterpret_cast<uintptr_t>(memory.back().data());
      if (conversion->StoresText()) words[next++] = textSize;
    }
  }

  static size_t SizeOf(const ScanConversion& conversion, uint32_t textSize) {
    const int64_t type = conversion.Type();
    if (conversion.StoresText()) return textSize * (conversion.StoresWideText() ? 4 : 1);
    if (conversion.isLong || type == 'p') return 8;
    if (IsOneOf(type, "efg")) return 4;
    return conversion.is64Bit && type != 'n' ? 8 : conversion.SmallIntegerSize();
  }

  template <typename Function, typename Source, typename Char>
  int Scan(Function function, Source source, const Char* format) {
    return std::apply([&](auto... word) { return function(source, format, word...); }, words);
  }
};

template <typename Char>
std::vector<Char> Terminated(const std::string& bytes) {
  std::vector<Char> text(std::string_view(bytes.c_str()).size() + 1);
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    // In wide text, the upper bytes stand for characters from all over the range.
    const uint32_t code = CodeOf(bytes[i]);
    text[i] = static_cast<Char>(code < 0x80 || sizeof(Char) == 1 ? code : code << code % 25);
  }
  return text;
}

template <typename Char, typename ScanString, typename ScanFile>
void Fuzz(FuzzedDataProvider& data, ScanString scanString, ScanFile scanFile) {
  const auto textSize = data.ConsumeIntegralInRange<uint32_t>(0, 12);
  const std::vector<Char> format = Terminated<Char>(data.ConsumeRandomLengthString());
  std::vector<Char> input = Terminated<Char>(data.ConsumeRemainingBytesAsString());

  Destinations fromString(format.data(), textSize);
  const int result = fromString.Scan(scanString, input.data(), format.data());
  if (input.size() == 1) return;

  FILE* const file = fmemopen(input.data(), (input.size() - 1) * sizeof(Char), "rb");
  Destinations fromFile(format.data(), textSize);
  const int fileResult = fromFile.Scan(scanFile, file, format.data());
  std::fclose(file);
  const bool mayHaveMark = CodeOf(input[0]) >= 0x80;
  if (!mayHaveMark && (fileResult != result || fromFile.memory != fromString.memory)) std::abort();
}

}  // namespace
}  // namespace Tonmerk::Bounds

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  [[maybe_unused]] static const char* const locale = std::setlocale(LC_CTYPE, "C.UTF-8");
  FuzzedDataProvider data(bytes, size);
  if (data.ConsumeBool()) {
    Tonmerk::Bounds::Fuzz<wchar_t>(data, swscanf_s, fwscanf_s);
  } else {
    Tonmerk::Bounds::Fuzz<char>(data, sscanf_s, fscanf_s);
  }
  return 0;
}
