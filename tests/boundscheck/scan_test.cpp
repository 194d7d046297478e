/*
 * Runs the bounded scanf functions on strings, files, pipes and standard input. Random numbers and
 * text are scanned by the C library as well, and the two must agree; tables then list by hand the
 * cases that differ, followed by sizes, null arguments and conversions between narrow and wide
 * text. Destinations start out with a known pattern, so that an element left alone can be told
 * from one that was written. The stream tests read on with the C library afterwards to show where
 * a scan left the stream.
 */
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "text_fixtures.h"
#include "zun/bounds_checked.h"

namespace Tonmerk::Testing {
namespace {

using namespace std::string_literals;

// Every byte of a destination shows whether it was written.
constexpr uint64_t kUnset = 0xAAAA'AAAA'AAAA'AAAA;

class BoundsScanLikeGlibc : public testing::Test {
 protected:
  static constexpr int kRounds = 10000;

  // Results, stored bytes and characters consumed must all be the same.
  template <typename... Size>
  void Compare(const std::string& text, const std::string& conversion, Size... size) {
    // Leading white space is skipped by some conversions and read by others, and the tail gives a
    // scan something to stop at.
    const std::string input = dice_.Pick({"", " ", "\t\n"}) + text + dice_.Pick({"", " 1", ";"});
    const std::string format = "%" + conversion + "%n";
    struct Outcome {
      // Four words hold the pattern and the other four are zero. Together they take 64 bytes, room
      // for 16 wide characters.
      std::array<uint64_t, 8> stored = {kUnset, kUnset, kUnset, kUnset};
      // Stays at -1 when the conversion fails and %n is not reached.
      int consumed = -1;
      int result = 0;
      auto Tie() const { return std::tie(result, consumed, stored); }
    } glibc, narrow, wide;
    glibc.result = std::sscanf(input.c_str(), format.c_str(), &glibc.stored, &glibc.consumed);
    // `size` is empty for numbers and one count for text, an argument that the C library's sscanf
    // does not take.
    narrow.result =
        sscanf_s(input.c_str(), format.c_str(), &narrow.stored, size..., &narrow.consumed);
    wide.result = swscanf_s(Widen(input).c_str(), Widen(format).c_str(), &wide.stored, size...,
                            &wide.consumed);
    EXPECT_EQ(narrow.Tie(), glibc.Tie()) << format << " on \"" << input << '"';
    EXPECT_EQ(wide.Tie(), glibc.Tie()) << format << " on \"" << input << '"';
  }

  std::string Random(std::string_view alphabet, int maxLength) {
    std::string text(1 + dice_.Below(maxLength), ' ');
    for (char& c : text) c = alphabet[dice_.Below(alphabet.size())];
    return text;
  }

  Dice dice_;
};

TEST_F(BoundsScanLikeGlibc, Integers) {
  for (int i = 0; i < kRounds && !HasFailure(); ++i) {
    const std::string size = dice_.Pick({"", "h", "hh", "l", "ll", "j", "z", "t", "q", "L"});
    const std::string type = dice_.Pick({"d", "i", "o", "u", "x", "X"});
    // A negative number in an unsigned int is in the table of differences.
    const bool mayBeNegative = !size.empty() || type == "d" || type == "i";
    char digits[32];
    // The appended 9 can push a number past 64 bits, and the # forms add the prefix that %i goes
    // by.
    std::snprintf(digits, sizeof digits, dice_.Pick({"%lu", "%#lo", "%lx", "%#lX", "%lu9"}),
                  dice_.Bits());
    Compare(dice_.Pick({"", "+", mayBeNegative ? "-" : ""}) + std::string(digits),
            dice_.Pick({"", "", "", "4", "11"}) + size + type);
  }
}

TEST_F(BoundsScanLikeGlibc, FloatingPoint) {
  constexpr char kDigits[] = "0123456789";
  for (int i = 0; i < kRounds / 2 && !HasFailure(); ++i) {
    std::string text = dice_.Pick({"", "+", "-"});
    // One round in fifty gets up to 2000 digits, far more than a double can tell apart.
    text += Random(kDigits, i % 50 == 0 ? 2000 : 6).insert(0, dice_.Pick({"", ".", "0.", "12."}));
    if (dice_.Below(2)) text += dice_.Pick({"e", "E+", "e-"}) + Random(kDigits, 3);
    Compare(text,
            dice_.Pick({""s, ""s, "3"s, "7"s}) + dice_.Pick({"f", "e", "G", "lf", "lE", "lg"}));
  }
}

TEST_F(BoundsScanLikeGlibc, Text) {
  for (int i = 0; i < kRounds / 2 && !HasFailure(); ++i) {
    // A ] right after [ or [^ belongs to the set, and a - at either end stands for itself.
    const std::string type = dice_.Pick({"s", "c", "[a-c]", "[^ ;]", "[]a]", "[^]-a]", "[-a]",
                                         "[a-]", "[a-b-d]", "[b-b]", "[ -^]"});
    // The 16 counts characters, not bytes, so wide text may use all 64 bytes of `stored`.
    Compare(Random("abcd]^-", 8), dice_.Pick({""s, "1"s, "3"s}) + dice_.Pick({"", "l"}) + type,
            16U);
  }
}

TEST(BoundsScan, NumbersAndResultsWhereTheyDifferFromGlibc) {
  constexpr uint64_t kIntRest = kUnset << 32;  // What storing an int leaves.
  // In the first rows -4294967296 becomes 0, but -4294967298 ends at 0xFFFFFFFF instead of
  // wrapping to 0xFFFFFFFE. %p reads hexadecimal without a prefix, so 0x1A stops after its 0,
  // while 1A00000000 is read in full. 1.0 is 0x3F800000 as a float and 0x3FF0000000000000 as a
  // double. With %hhn a single byte changes, to the 5 characters consumed.
  const struct {
    const char* input;
    const char* format;
    int result;
    // Compared even when the result is -1: for "7 " and "%d%" the 7 is stored before the bare %
    // makes the call fail.
    uint64_t stored;
  } cases[] = {
      {"-4294967296", "%u", 1, kIntRest},
      {"-4294967298", "%u", 1, kIntRest | 0xFFFF'FFFF},
      {"-2", "%x", 1, kIntRest | 0xFFFF'FFFE},
      {"0x1A", "%p", 1, 0},
      {"1A00000000", "%hp", 1, 0x1A'0000'0000},
      {"0xg", "%x", 0, kUnset},
      {"0x1", "%2i", 0, kUnset},
      {"-1", "%I64d", 1, UINT64_MAX},
      {"17", "%Io", 1, 15},
      {"0x10u", "%Iu", 1, 16},  // The I is the conversion, and the u plain text.
      {"7", "%I32d", 1, kIntRest | 7},
      {"7", "%FND", 1, kIntRest | 7},
      {"1;", "%F;", 1, kIntRest | 0x3F80'0000},
      {"1", "%Lf", 1, 0x3FF0'0000'0000'0000},
      {"0x10", "%lf", 1, 0},
      {"inf", "%f", 0, kUnset},
      {".;", "%f", 0, kUnset},
      {"7", "%0d", 0, kUnset},
      {"a 12%", "a %*d%%%hhn", 0, kUnset << 8 | 5},
      // Errors, unless the input has ended.
      {"7 ", "%d%", -1, kIntRest | 7},
      {"7", "%d%", 1, kIntRest | 7},
      {"7", "%%%d", -1, kUnset},
      {"y7", "%y%d", 1, kIntRest | 7},
      {"7", "%214748370d", -1, kUnset},
      {"b", "a%d", 0, kUnset},
      // The end of the input.
      {" ", "%d", -1, kUnset},
      {"a", "a%d", -1, kUnset},
      {"a", "a\n", 0, kUnset},
      {"-", "%d", -1, kUnset},
      {"7", "%*d%d", 0, kUnset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format + " on "s + c.input);
    uint64_t narrow = kUnset;
    uint64_t wide = kUnset;
    EXPECT_EQ(sscanf_s(c.input, c.format, &narrow), c.result);
    EXPECT_EQ(swscanf_s(Widen(c.input).c_str(), Widen(c.format).c_str(), &wide), c.result);
    EXPECT_EQ(narrow, c.stored);
    EXPECT_EQ(wide, c.stored);
  }
}

TEST(BoundsScan, TextNeverPassesItsSize) {
  // For %s the size includes the terminator, so "hello" needs 6; %5c adds none and fits in 5. Text
  // that does not fit clears the first character and leaves the others that were stored, as in
  // ".ell". Sizes 0 and 0x80000000 are refused with nothing written.
  const struct {
    const char* input;
    const char* format;
    uint32_t size;
    int result;
    const char* after;  // With '.' for a terminator.
  } cases[] = {
      {"hello you", "%s", 6, 1, "hello._"},
      {"hello", "%s", 5, 0, ".ell___"},
      {"hello", "%4s", 5, 1, "hell.__"},
      {"hello", "%5c", 5, 1, "hello__"},
      {"hello", "%5c", 4, 0, ".ell___"},
      {"hello", "%[a-z]", 1, 0, ".______"},
      {"hello", "%s", 0, 0, "_______"},
      {"hello", "%s", 0x8000'0000, 0, "_______"},
      {"hello you", "%*s%hS", 4, 1, "you.___"},
      {"z-am", "%[z-a]", 7, 1, "z-a.___"},
      {"hello", "%[x]", 7, 0, "_______"},
      {"hello", "%[a-z", 7, 0, ".______"},
      // Empty input clears the first destination, if that takes text.
      {"", "is %s", 7, -1, ".______"},
      {"", "%c", 7, -1, ".______"},
      {"", "%[]]", 7, -1, ".______"},
      {"", "%[]", 7, -1, "_______"},
      {"", "%s", 0, -1, "_______"},
      {"", "%d", 7, -1, "_______"},
      {"", "%*s%s", 7, -1, "_______"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format + " on "s + c.input);
    std::string narrow(7, '_'), wide = narrow, expected = c.after;
    std::ranges::replace(expected, '.', '\0');
    EXPECT_EQ(sscanf_s(c.input, c.format, narrow.data(), c.size), c.result);
    // The destination stays narrow, since %s, %c and %[ in a wide format store narrow text too.
    EXPECT_EQ(swscanf_s(Widen(c.input).c_str(), Widen(c.format).c_str(), wide.data(), c.size),
              c.result);
    EXPECT_EQ(narrow, expected);
    EXPECT_EQ(wide, expected);
  }
}

TEST(BoundsScan, NullArgumentsAreErrors) {
  int first = 0;
  // The null comes second, so the 1 is already stored when the call fails.
  EXPECT_EQ(sscanf_s("1 2 3", "%d %d", &first, nullptr), -1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(sscanf_s("a", "%s", nullptr, 4U), -1);
  // Empty input clears a text destination, so the null has to be noticed before that.
  EXPECT_EQ(sscanf_s("", "%s", nullptr, 4U), -1);
  EXPECT_EQ(sscanf_s(nullptr, "%d", &first), -1);
  EXPECT_EQ(swscanf_s(L"1", nullptr), -1);
  EXPECT_EQ(fscanf_s(nullptr, "%d", &first), -1);
  EXPECT_EQ(scanf_s(nullptr), -1);
}

TEST(BoundsScan, ConvertsBetweenNarrowAndWideText) {
  char narrow[8];
  wchar_t wide[4];
  EXPECT_EQ(swscanf_s(L"a€b", L"%s", narrow, 8U), 1);  // The C locale has no euro sign.
  EXPECT_STREQ(narrow, "ab");

  const Utf8Locale utf8;
  // The em space counts as white space in this locale. The size is in bytes: 1 + 3 + 1 and the
  // terminator make 6, whereas "a€" below needs 5 and gets 4.
  EXPECT_EQ(swscanf_s(L"\u2003a€b", L"%s", narrow, 6U), 1);
  EXPECT_STREQ(narrow, "a€b");
  EXPECT_EQ(swscanf_s(L"a€", L"%s", narrow, 4U), 0);
  EXPECT_STREQ(narrow, "");
  // Width and size count wide characters here: three, and a fourth for the terminator.
  EXPECT_EQ(sscanf_s("a€bc", "%3S", wide, 4U), 1);
  EXPECT_STREQ(wide, L"a€b");
  // The input breaks off after two of the euro sign's three bytes, and a question mark is stored
  // in its place.
  EXPECT_EQ(sscanf_s("a\xE2\x82", "%ws", wide, 4U), 1);
  EXPECT_STREQ(wide, L"a?");
  EXPECT_EQ(swscanf_s(L"€\U0001F600", L"%l[^a]", wide, 4U), 1);  // Sets end at U+FFFF.
  EXPECT_STREQ(wide, L"€");
  // 0x20000000 wide characters of 4 bytes make 0x80000000 bytes, the size refused for narrow text
  // above.
  EXPECT_EQ(sscanf_s("abc", "%ls", wide, 0x2000'0000U), 0);
  EXPECT_EQ(sscanf_s("", "%ls", wide, 4U), -1);
  EXPECT_STREQ(wide, L"");
}

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

class BoundsScanStreams : public testing::Test {
 protected:
  // The streams that tests put in place of stdin are local to them and closed by now, so the real
  // one has to be back before anything else reads it.
  ~BoundsScanStreams() override { stdin = realStdin_; }

  File Open(const std::string& bytes) {
    // Each call overwrites the same file, so a test cannot keep two inputs open at once this way.
    WriteFile(dir_ / "input", bytes);
    return {std::fopen((dir_ / "input").c_str(), "rb"), std::fclose};
  }

  static File Pipe(const std::string& bytes) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    // Everything is written before anyone reads, so the bytes have to fit in the pipe's buffer.
    // Closing the writing end then gives the reader an end of input.
    EXPECT_EQ(write(ends[1], bytes.data(), bytes.size()), std::ssize(bytes));
    close(ends[1]);
    return {fdopen(ends[0], "r"), std::fclose};
  }

  TempDir dir_;
  FILE* const realStdin_ = stdin;
  int number_ = 0;
};

TEST_F(BoundsScanStreams, AFileGoesOnRightAfterWhatWasConsumed) {
  // The first number straddles two blocks.
  const File file = Open("\xEF\xBB\xBF" + std::string(1019, ' ') + "12345;\xEF\xBB\xBF" + "6");
  // The mark and the spaces take 3 + 1019 = 1022 bytes, so a block of 1024 ends after the 2. What
  // was read beyond the number has to be given back, or fgetc would not find the semicolon.
  EXPECT_EQ(fscanf_s(file.get(), "%d", &number_), 1);
  EXPECT_EQ(number_, 12345);
  EXPECT_EQ(std::fgetc(file.get()), ';');
  EXPECT_EQ(fscanf_s(file.get(), "%d", &number_), 0);  // Only a file's start has a mark.
  // Steps over the second mark as three plain characters.
  EXPECT_EQ(fscanf_s(file.get(), "%*3c%d", &number_), 1);
  EXPECT_EQ(number_, 6);
  EXPECT_EQ(fscanf_s(file.get(), "%d", &number_), -1);
}

TEST_F(BoundsScanStreams, AWideFileMayStartWithAMark) {
  // The 254 spaces of 4 bytes end at 1016; with a two-byte mark in front, the 2 covers bytes 1022
  // to 1025, across the boundary at 1024.
  const std::wstring text = std::wstring(254, L' ') + L"12345 6";
  const std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof text[0]);
  // After a two-byte mark, a character is split between two blocks.
  for (const std::string& mark : {""s, "\xFF\xFE"s, "\xFE\xFF"s, "\xFF\xFE\0\0"s}) {
    // The text keeps its byte order behind each mark, so a mark is skipped and does not cause
    // bytes to be swapped.
    const File file = Open(mark + bytes);
    for (const int expected : {12345, 6}) {
      EXPECT_EQ(fwscanf_s(file.get(), L"%d", &number_), 1) << mark.size();
      EXPECT_EQ(number_, expected);
    }
  }
}

TEST_F(BoundsScanStreams, PipesAndStandardInputLoseNothing) {
  const File narrow = Pipe("12;34;long!");
  // A pipe cannot seek, so the semicolon that ended the number has to be pushed back.
  EXPECT_EQ(fscanf_s(narrow.get(), "%d", &number_), 1);
  EXPECT_EQ(std::fgetc(narrow.get()), ';');
  stdin = narrow.get();
  char word[4];
  EXPECT_EQ(scanf_s("%d;%s", &number_, word, 4U), 1);
  EXPECT_EQ(number_, 34);
  EXPECT_EQ(std::getchar(), '!');  // The character that did not fit is consumed.

  const File wide = Open("56;");  // As standard input, even a file is read through the locale.
  stdin = wide.get();
  EXPECT_EQ(wscanf_s(L"%d", &number_), 1);
  EXPECT_EQ(number_, 56);
  EXPECT_EQ(std::fgetwc(stdin), wint_t{L';'});
}

TEST_F(BoundsScanStreams, GetsDropsLineEndings) {
  // Carriage returns right before the newline are dropped with it, while the one inside "a\rb"
  // stays. A line that is too long comes in pieces of 7 characters. The three refused calls take
  // nothing, as the first line is still whole after them.
  const File input = Pipe("a\rb\r\r\n\nmuch longer");
  stdin = input.get();
  char line[8];
  EXPECT_EQ(gets_s(line, 0), nullptr);
  EXPECT_EQ(gets_s(line, BOUNDS_MEM_MAX_LEN + 1), nullptr);
  EXPECT_EQ(gets_s(nullptr, sizeof line), nullptr);
  for (const char* expected : {"a\rb", "", "much lo", "nger"}) {
    EXPECT_STREQ(gets_s(line, sizeof line), expected);
  }
  EXPECT_EQ(gets_s(line, sizeof line), nullptr);
}

}  // namespace
}  // namespace Tonmerk::Testing
