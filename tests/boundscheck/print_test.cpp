/*
 * Formats the same arguments through the bounded printf functions, narrow and wide, and compares
 * the text. Random flags, widths and precisions are checked against the C library's snprintf; a
 * second group spells out by hand the results that differ from it, the formats that must fail and
 * the limits. Narrow and Wide turn a failure into a marker text, so failures go through the same
 * comparison as output.
 */
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text_fixtures.h"
#include "zun/bounds_checked.h"

namespace Tonmerk::Testing {
namespace {

// Enough for the longest case, -LDBL_MAX with its 4933 digits and 400 decimals.
constexpr size_t kRoom = 6000;
constexpr char kFailed[] = "<failed>";

template <typename... Args>
std::string Narrow(const std::string& format, Args... args) {
  // The '#' filling makes the terminator visible: it must stand at the returned length, or at the
  // start when the call returned -1.
  std::string text(kRoom, '#');
  const int length = sprintf_s(text.data(), kRoom, format.c_str(), args...);
  EXPECT_EQ(text[std::max(length, 0)], 0) << format;
  return length == -1 ? kFailed : text.substr(0, length);
}

template <typename... Args>
std::wstring Wide(const std::wstring& format, Args... args) {
  std::wstring text(kRoom, L'#');
  const int length = swprintf_s(text.data(), kRoom, format.c_str(), args...);
  EXPECT_EQ(text[std::max(length, 0)], 0);
  return length == -1 ? Widen(kFailed) : text.substr(0, length);
}

template <typename... Args>
void ExpectPrints(const std::string& expected, const std::string& format, Args... args) {
  EXPECT_EQ(Narrow(format, args...), expected) << format;
  EXPECT_EQ(Wide(Widen(format), args...), Widen(expected)) << format;
}

class BoundsPrintLikeGlibc : public testing::Test {
 protected:
  static constexpr int kRounds = 4000;

  // Prints `value` with random flags out of `flags`, width and precision: whole, and cut short.
  template <typename Value>
  void Compare(std::string_view flags, const std::string& type, Value value) {
    std::string format = "<%";
    for (int i = dice_.Below(4); i > 0; --i) format += flags[dice_.Below(flags.size())];
    // Arguments for a star may be negative: in C, a negative width pads on the right and a
    // negative precision counts as none.
    if (dice_.Below(4) == 0) {
      return CompareCall(format + "*.*" + type + ">", dice_.Below(60) - 30, dice_.Below(30) - 5,
                         value);
    }
    format += dice_.Pick({"", "", "1", "4", "10", "25", "600"});
    format += dice_.Pick({"", "", "", ".", ".0", ".1", ".05", ".22", ".400"});
    CompareCall(format + type + "%%>", value);
  }

  template <typename... Args>
  void CompareCall(const std::string& format, Args... args) {
    std::string expected(kRoom, 0);
    expected.resize(std::snprintf(expected.data(), kRoom, format.c_str(), args...));
    ExpectPrints(expected, format, args...);

    // The buffer has room for `fits` characters and a terminator, with one '#' behind them as a
    // guard. For "abc" and fits = 2 it must end up as 'a', 'b', zero, '#'.
    const size_t fits = dice_.Below(expected.size() + 1);
    std::string cut(fits + 2, '#');
    EXPECT_EQ(snprintf_truncated_s(cut.data(), fits + 1, format.c_str(), args...), fits);
    EXPECT_EQ(cut, expected.substr(0, fits) + '\0' + '#') << format;
  }

  Dice dice_;
};

TEST_F(BoundsPrintLikeGlibc, Integers) {
  for (int i = 0; i < kRounds && !HasFailure(); ++i) {
    const std::string type = dice_.Pick({"d", "i", "o", "u", "x", "X"});
    Compare("-+ #0", dice_.Pick({"", "h", "hh"}) + type, static_cast<int>(dice_.Bits()));
    Compare("-+ #0", dice_.Pick({"l", "ll", "j", "z", "t", "q", "L"}) + type, dice_.Bits());
  }
}

TEST_F(BoundsPrintLikeGlibc, FloatingPoint) {
  for (int i = 0; i < kRounds / 2 && !HasFailure(); ++i) {
    const std::string type = dice_.Pick({"e", "E", "f", "F", "g", "G"});
    // Random bits also reach denormals, infinities and NaNs.
    const double value = dice_.Pick({std::bit_cast<double>(dice_.Bits()), dice_.Below(9999) / 64.0,
                                     -DBL_MAX, -0.0, HUGE_VAL, std::nan("")});
    Compare("-+ #0", dice_.Pick({"", "l"}) + type, value);
    // Dividing by 3.0L fills the extra digits of a long double. The largest value can print
    // thousands of digits, so it comes up in one round out of a hundred.
    Compare("-+ #0", "L" + type, i % 100 == 0 ? -LDBL_MAX : value / 3.0L);
  }
}

TEST_F(BoundsPrintLikeGlibc, TextAndPointers) {
  for (int i = 0; i < kRounds / 4 && !HasFailure(); ++i) {
    Compare("-0", "s", dice_.Pick({"", "a", "a longer text"}));
    Compare("-0", "ls", dice_.Pick({L"", L"wide text"}));
    Compare("-0", dice_.Pick({"c", "lc"}), 'a' + dice_.Below(26));
    CompareCall(dice_.Pick({"%p", "%20p", "%-20p", "%020p"}), dice_.Bits() * dice_.Below(2));
  }
}

TEST(BoundsPrint, WhereItDiffersFromGlibc) {
  ExpectPrints("-4294967296 ffffffff 8589934592", "%I64d %I32x %Iu", -(1LL << 32), -1, 1LL << 33);
  ExpectPrints("4294967296 7", "%Zu %Nd", 1LL << 32, 7);
  ExpectPrints("Is Is", "%Is %5Is");
  // Flags may follow digits: "4-" pads to 4 on the right, and the digits of "1-2" join to a width
  // of 12.
  ExpectPrints("7   |7" + std::string(11, ' '), "%4-d|%1-2d", 7, 7);
  // Digits after a star are dropped, so the width is 5 and the precision 3.
  ExpectPrints("  007", "%*9.*9d", 5, 3, 7);
  // The precision of an integer stops at 512 digits.
  ExpectPrints(std::string(511, '0') + "7", "%.600d", 7);
  ExpectPrints("(null)|(nu|(null)", "%s|%.3s|%ls", nullptr, nullptr, nullptr);
  ExpectPrints("0xab", "%+.8p", reinterpret_cast<void*>(0xAB));
}

TEST(BoundsPrint, MalformedFormatsLeaveNothing) {
  int count = 0;
  // The 'a' before the fault has to go too. &count is passed so that a %n that was carried out
  // would show.
  for (const char* format : {"a%", "a%5", "a%l", "a%n", "a%a", "a%A", "a%5%", "a%1$d", "a%'d",
                             "a%.-1d", "a%1*d", "a%..d", "a%l5d", "a%\xE4"}) {
    ExpectPrints(kFailed, format, &count);
  }
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Wide(L"%\u0164", 1), Widen(kFailed));  // Its low byte is 'd'.
}

TEST(BoundsPrint, FloatFormatsThatTheCLibraryWouldReadDifferently) {
  // The 7 shows that the conversion before it used up just its own argument.
  ExpectPrints("1.50 7", "%.2llf %d", 1.5, 7);
  ExpectPrints("1.5   |+1.5", "%6-.1f|%4+.1I64f", 1.5, 1.5);
  ExpectPrints("1.5  |1.5", "%*999.*999f|%.1Nf", -5, 1, 1.5, 1.5);
  // Both stars take an argument, 2 and 6, and the later one sets the width.
  ExpectPrints("1.5   |7", "%*-*.1f|%d", 2, 6, 1.5, 7);
}

TEST(BoundsPrint, LimitsOfWidthAndPrecision) {
  char text[4];
  const auto print = [&](const char* format, auto... args) {
    return snprintf_truncated_s(text, sizeof text, format, args...);
  };
  // The limit is 214748369 when written in the format and 214748360 as an argument. An accepted
  // width returns 3, the characters that fit in front of the terminator.
  EXPECT_EQ(print("%214748369d", 1), 3);
  EXPECT_EQ(print("%214748370d", 1), -1);
  EXPECT_EQ(print("%.214748370s", ""), -1);
  EXPECT_EQ(print("%*d", -214'748'360, 1), 3);
  for (const int width : {214'748'361, -214'748'361, INT_MIN})
    EXPECT_EQ(print("%*d", width, 1), -1);

  // Such a precision prints nothing, but its argument is used up, so 2.5 still lands in the second
  // conversion.
  ExpectPrints("<>2.5", "<%.*f>%.1f", 214'748'012, 1.5, 2.5);
  ExpectPrints("<>2.5", "<%.*Lf>%.1Lf", 214'743'389, 1.5L, 2.5L);
  ExpectPrints(kFailed, "%.*f", 214'748'361, 1.5);
}

TEST(BoundsPrint, EachFunctionTreatsACutTextItsOwnWay) {
  char text[10];
  const auto outcome = [&](int result) { return std::to_string(result) + ":" + text; };
  EXPECT_EQ(outcome(sprintf_s(text, 5, "%d", 1234)), "4:1234");
  EXPECT_EQ(outcome(sprintf_s(text, 4, "%d", 1234)), "-1:");
  EXPECT_EQ(outcome(snprintf_s(text, 10, 4, "%d", 1234)), "4:1234");
  // A text cut by the count keeps its beginning, while one cut by destMax is emptied.
  EXPECT_EQ(outcome(snprintf_s(text, 4, 3, "%d", 1234)), "-1:123");
  EXPECT_EQ(outcome(snprintf_s(text, 4, 4, "%d", 1234)), "-1:");
  EXPECT_EQ(outcome(snprintf_s(text, 10, 3, "1%n")), "-1:");
  // The bad %n counts once it is reached: four characters let the call get that far, while the
  // fifth in the next line ends it first.
  EXPECT_EQ(outcome(snprintf_truncated_s(text, 4, "1234%n")), "-1:");
  EXPECT_EQ(outcome(snprintf_truncated_s(text, 4, "12345%n")), "3:123");

  // Bad arguments empty the destination only when its size can be trusted.
  EXPECT_EQ(outcome(sprintf_s(text, 0, "x")), "-1:123");
  EXPECT_EQ(outcome(snprintf_s(text, BOUNDS_MEM_MAX_LEN + 1, 3, "x")), "-1:123");
  EXPECT_EQ(outcome(snprintf_truncated_s(nullptr, 4, "x")), "-1:123");
  EXPECT_EQ(outcome(snprintf_s(text, 10, BOUNDS_MEM_MAX_LEN, "x")), "-1:");
  // Puts a character back, so that the clearing by the next call can be seen.
  text[0] = 'x';
  EXPECT_EQ(outcome(sprintf_s(text, 10, nullptr)), "-1:");

  wchar_t wide[4] = L"x";
  EXPECT_EQ(swprintf_s(wide, BOUNDS_WCHAR_MAX_LEN + 1, L"y"), -1);
  EXPECT_STREQ(wide, L"x");
  EXPECT_EQ(swprintf_s(wide, 4, L"%d", 1234), -1);
  EXPECT_STREQ(wide, L"");
}

TEST(BoundsPrint, ConvertsBetweenNarrowAndWideText) {
  EXPECT_EQ(Narrow("%ls", L"\u20AC"), kFailed);  // Not in the C locale.

  const Utf8Locale utf8;
  EXPECT_EQ(Narrow("%ls %ws %S %hS", L"€", L"€", L"€", "€"), "€ € € €");
  // 0x141 keeps just its low byte, 0x41, and prints as 'A'.
  EXPECT_EQ(Narrow("%lc %wc %C %hC %c", L'€', L'€', L'€', 0x141, 0x141), "€ € € A A");
  // In a wide format %S and %C take narrow arguments, as %s does, while %c takes a wide one.
  EXPECT_EQ(Wide(L"%s %S %hls %ls €", "€", "€", "€", L"€"), L"€ € € € €");
  EXPECT_EQ(Wide(L"%c %lC %hc %C", L'€', L'€', 0x141, 0x141), L"€ € A A");
  EXPECT_EQ(Wide(L"a%hcb", 0), std::wstring(L"a\0b", 3));
  // Width and precision count the argument's characters, not the destination's.
  EXPECT_EQ(Narrow("%3.2ls", L"€€€"), " €€");
  // This argument counts in bytes: a precision of 3 is one euro sign, and a width of 4 leaves one
  // space. Two bytes would split the sign, so the next line fails.
  EXPECT_EQ(Wide(L"%4.3s", "€€"), L" €");
  EXPECT_EQ(Wide(L"%.2s", "€"), Widen(kFailed));

  // The precision has to end the read, as no terminator follows the two characters.
  const std::vector<char> unterminated = {'a', 'b'};
  ExpectPrints("ab", "%.2s", unterminated.data());
}

}  // namespace
}  // namespace Tonmerk::Testing
