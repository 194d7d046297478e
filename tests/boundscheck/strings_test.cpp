#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "arena.h"
#include "zun/bounds_checked.h"

namespace Tonmerk::Testing {
namespace {

constexpr auto kWhole = std::nullopt;  // Calls the form that takes no count.
constexpr size_t kTooLarge = BOUNDS_MEM_MAX_LEN + 1;

struct Case {
  const char* before;
  int dest;
  size_t destMax;
  int src;
  std::optional<size_t> count;
  BoundsResult result;
  const char* after;
};

template <typename Char>
void Check(BoundsResult (*whole)(Char*, size_t, const Char*),
           BoundsResult (*counted)(Char*, size_t, const Char*, size_t),
           const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << &c - cases.data() << ", width " << sizeof(Char));
    Arena<Char> arena(c.before);
    EXPECT_EQ(c.count ? counted(arena.At(c.dest), c.destMax, arena.At(c.src), *c.count)
                      : whole(arena.At(c.dest), c.destMax, arena.At(c.src)),
              c.result);
    EXPECT_EQ(arena.Picture(), c.after);
  }
}

TEST(BoundsStrings, AllRefuseBadArgumentsAlike) {
  const std::vector<Case> cases = {
      {"x.ab.", 0, 0, 2, kWhole, 34, "x.ab."},
      {"x.ab.", kNull, kTooLarge, 2, 1, 34, "x.ab."},
      {"x.ab.", kNull, 2, kNull, kWhole, 22, "x.ab."},
      {"xy.b.", 0, 3, kNull, 0, 150, ".y.b."},
      {"xy.b.", 0, 3, 4, kTooLarge, 162, ".y.b."},
  };
  Check(strcpy_s, strncpy_s, cases);
  Check(wcscpy_s, wcsncpy_s, cases);
  Check(strcat_s, strncat_s, cases);
  Check(wcscat_s, wcsncat_s, cases);
  Check(strcpy_error, strncpy_error, cases);
  Check(wcscpy_s, wcsncpy_s,
        {{"xy.b.", 0, BOUNDS_WCHAR_MAX_LEN + 1, 3, kWhole, 34, "xy.b."},
         {"xy.b.", 0, 3, 3, BOUNDS_WCHAR_MAX_LEN + 1, 162, ".y.b."}});
}

TEST(BoundsStrings, Copy) {
  const std::vector<Case> cases = {
      {"xxxxxabcd.", 0, 5, 5, kWhole, 0, "abcd.abcd."},
      {"xxxxxabcd", 0, 4, 5, kWhole, 162, ".xxxxabcd"},
      {"abcd.xxxxx", 5, 5, 0, kWhole, 0, "abcd.abcd."},
      {"abcd.xxxxx", 4, 5, 0, kWhole, 182, "abcd.xxxxx"},  // Only the terminator overlaps.
      {"xxxxabcd.", 0, 5, 4, kWhole, 182, ".xxxabcd."},
      {"abcd.", 0, 5, 0, kWhole, 0, "abcd."},
      {"abcd.", 0, 4, 0, kWhole, 162, ".bcd."},
      {"xxxxxabcd", 0, 5, 5, 4, 0, "abcd.abcd"},
      {"xxxxxabcde", 0, 5, 5, 5, 162, ".xxxxabcde"},
      {"xxxxxab.", 0, 5, 5, 99, 0, "ab.xxab."},
      {"xxxxxab.", 0, 5, 5, 0, 0, ".xxxxab."},
      {"abcdexxx", 3, 5, 0, 3, 182, "abc.exxx"},
  };
  Check(strcpy_s, strncpy_s, cases);
  Check(wcscpy_s, wcsncpy_s, cases);
}

TEST(BoundsStrings, OnlyTheNarrowCopyCutsInPlace) {
  Check(strcpy_s, strncpy_s, {{"abcde.", 0, 6, 0, 3, 0, "abc.e."}});
  Check(wcscpy_s, wcsncpy_s, {{"abcde.", 0, 6, 0, 3, 0, "abcde."}});
}

TEST(BoundsStrings, ClassifiersNeitherCopyNorSeeOverlap) {
  Check(strcpy_error, strncpy_error,
        {{"xxxxabc.", 0, 4, 4, kWhole, 0, "xxxxabc."},
         {"xxxxabcd", 0, 4, 4, kWhole, 162, ".xxxabcd"},
         {"xabc.", 0, 4, 1, kWhole, 0, "xabc."},
         {"xxxx.", 0, 1, 4, 2, 0, "xxxx."},
         {"xxxxabcd", 0, 4, 4, 3, 0, "xxxxabcd"},
         {"xxxxabcd", 0, 4, 4, 4, 162, ".xxxabcd"},
         {"xxxxabcd", 0, 4, 4, 0, 0, ".xxxabcd"}});
}

TEST(BoundsStrings, Append) {
  const std::vector<Case> cases = {
      {"ab.xx_cd.", 0, 5, 6, kWhole, 0, "abcd._cd."},
      {"ab.xx_cde", 0, 5, 6, kWhole, 162, ".b.xx_cde"},
      {"cd.ab.xx", 3, 5, 0, kWhole, 0, "cd.abcd."},
      {"ab.xx_cd", 0, 5, 6, 2, 0, "abcd._cd"},
      {"ab.xx_cde", 0, 5, 6, 3, 162, ".b.xx_cde"},
      {"ab.xx_cd.", 0, 5, 6, 0, 0, "ab.xx_cd."},
      {"ab.xxxxx", 0, 8, 0, kWhole, 162, ".b.xxxxx"},
      {"ab.cd.xx", 0, 8, 3, kWhole, 182, ".b.cd.xx"},
      {"abc.xxxxx", 2, 7, 0, kWhole, 182, "ab..xxxxx"},
      // Destinations without a terminator.
      {"abcd_e.", 0, 4, 5, kWhole, 150, ".bcd_e."},
      {"abcde.", 0, 4, 4, kWhole, 150, ".bcde."},
      {"abcd", 0, 4, 0, kWhole, 150, ".bcd"},
      {"abcd", 0, 4, 2, kWhole, 182, ".bcd"},
      {"efabcd", 2, 4, 0, 2, 182, "ef.bcd"},
  };
  Check(strcat_s, strncat_s, cases);
  Check(wcscat_s, wcsncat_s, cases);
}

template <typename Char>
void CheckTokens(Char* (*next)(Char*, const Char*, Char**), const Char* delimiters) {
  Arena<Char> arena(",;a;,bc,.");
  Char* context = nullptr;
  EXPECT_EQ(next(nullptr, delimiters, &context), nullptr);
  EXPECT_EQ(next(arena.At(0), delimiters, nullptr), nullptr);
  EXPECT_EQ(next(arena.At(0), nullptr, &context), nullptr);
  EXPECT_EQ(context, nullptr);

  EXPECT_EQ(next(arena.At(0), delimiters, &context), arena.At(2));
  for (const int token : {5, kNull, kNull}) {
    EXPECT_EQ(next(nullptr, delimiters, &context), arena.At(token));
    EXPECT_EQ(context, arena.At(8));
  }
  EXPECT_EQ(arena.Picture(), ",;a.,bc..");

  EXPECT_EQ(next(arena.At(5), delimiters, &context), arena.At(5));  // It ends with the string.
  EXPECT_EQ(context, arena.At(7));
}

TEST(BoundsStrings, Tokens) {
  CheckTokens(strtok_s, ",;");
  CheckTokens(wcstok_s, L",;");
}

}  // namespace
}  // namespace Tonmerk::Testing
