/*
 * Runs the bounded copy, move and fill functions over tables of cases. Each case gives offsets
 * into one buffer, and the whole buffer is compared afterwards, so a stray write shows as well as
 * a wrong result. Functions that should agree share a table, and separate tables cover the points
 * where they part ways.
 */
#include <algorithm>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "arena.h"
#include "zun/bounds_checked.h"

namespace Tonmerk::Testing {
namespace {

constexpr char kBefore[] = "abcdefghij";
constexpr size_t kTooLarge = BOUNDS_MEM_MAX_LEN + 1;

struct Case {
  int dest;
  size_t destMax;
  int src;
  size_t count;
  BoundsResult result;
  const char* after;
};

template <typename Char, typename Function>
void Check(Function function, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << &c - cases.data());
    Arena<Char> arena(kBefore);
    EXPECT_EQ(function(arena.At(c.dest), c.destMax, arena.At(c.src), c.count), c.result);
    EXPECT_EQ(arena.Picture(), c.after);
  }
}

// For copies, 128 is added to the code when the destination was cleared: 34 leaves it alone, while
// 162, which is 34 + 128, zeroes destMax elements. A destination that is null or has a bad size is
// not touched. A null source is refused even for a count of 0.
TEST(BoundsMemory, CopiesAndMovesRefuseAndClearAlike) {
  const std::vector<Case> cases = {
      {0, 4, 5, 3, 0, "fghdefghij"},
      {0, 4, 4, 4, 0, "efghefghij"},
      {4, 4, 0, 4, 0, "abcdabcdij"},
      {0, 4, 5, 0, 0, kBefore},
      {2, 4, 2, 4, 0, kBefore},
      {0, 0, 5, 0, 34, kBefore},
      {kNull, 0, 5, 0, 34, kBefore},
      {kNull, 4, 5, 3, 22, kBefore},
      {1, 4, kNull, 0, 150, "a....fghij"},
      {0, 4, 5, 5, 162, "....efghij"},
      {0, 4, 0, 5, 162, "....efghij"},
      {0, kTooLarge, kNull, 1, 34, kBefore},
  };
  for (auto* copy : {memcpy_s, memcpy_sOptAsm, memcpy_sOptTc, memmove_s}) Check<char>(copy, cases);
  for (auto* copy : {wmemcpy_s, wmemmove_s}) Check<wchar_t>(copy, cases);
}

TEST(BoundsMemory, OnlyMovesAllowOverlap) {
  // Destination 3 to 6 and source 0 to 3 share element 3; the refusal zeroes all five elements of
  // destMax.
  const std::vector<Case> copies = {{3, 5, 0, 4, 182, "abc.....ij"},
                                    {0, 5, 3, 4, 182, ".....fghij"}};
  const std::vector<Case> moves = {{3, 5, 0, 4, 0, "abcabcdhij"}, {0, 5, 3, 4, 0, "defgefghij"}};
  for (auto* copy : {memcpy_s, memcpy_sOptAsm, memcpy_sOptTc}) Check<char>(copy, copies);
  Check<wchar_t>(wmemcpy_s, copies);
  Check<char>(memmove_s, moves);
  Check<wchar_t>(wmemmove_s, moves);
}

TEST(BoundsMemory, WideCopiesTestTheCountBeforeThePointers) {
  Check<char>(memcpy_s, {{kNull, 4, 5, 5, 22, kBefore}, {0, 4, kNull, 5, 150, "....efghij"}});
  for (auto* copy : {wmemcpy_s, wmemmove_s}) {
    // With a 4-byte wchar_t, SIZE_MAX / 4 + 2 elements would wrap round to 4 bytes, so the count
    // has to be tested before it is multiplied.
    Check<wchar_t>(copy, {{kNull, 4, 5, 5, 34, kBefore},
                          {0, 4, kNull, 5, 162, "....efghij"},
                          {0, 4, 5, SIZE_MAX / 4 + 2, 162, "....efghij"},
                          {0, BOUNDS_WCHAR_MAX_LEN, 5, 1, 0, "fbcdefghij"},
                          {0, BOUNDS_WCHAR_MAX_LEN + 1, 5, 1, 34, kBefore}});
  }
}

auto Filling(decltype(memset_s) fill) {
  return [fill](char* dest, size_t destMax, const char*, size_t count) {
    // As with memset, just the low byte of the value counts, so 0x158 writes 'X'.
    return fill(dest, destMax, 0x100 + 'X', count);
  };
}

TEST(BoundsMemory, FillsEvenWhenTheCountDoesNotFit) {
  for (auto* fill : {memset_s, memset_sOptAsm, memset_sOptTc}) {
    // A count of 8 for 4 bytes fills those 4 and still reports 162.
    Check<char>(Filling(fill), {{1, 4, 0, 3, 0, "aXXXefghij"},
                                {1, 4, 0, 8, 162, "aXXXXfghij"},
                                {1, 0, 0, 0, 0, kBefore},
                                {1, 0, 0, 1, 34, kBefore},
                                {kNull, 0, 0, 0, 34, kBefore},
                                {kNull, 4, 0, 1, 22, kBefore}});
  }
}

TEST(BoundsMemory, OnlyTheTcFormsTrustAnOversizedDestination) {
  const Case refused = {0, kTooLarge, 5, 2, 34, kBefore};
  for (auto* copy : {memcpy_s, memcpy_sOptAsm, memmove_s}) Check<char>(copy, {refused});
  for (auto* fill : {memset_s, memset_sOptAsm}) Check<char>(Filling(fill), {refused});
  // The size is let through for a count of 2, but an overlap then gives 34 with nothing cleared,
  // not 182.
  Check<char>(memcpy_sOptTc,
              {{0, kTooLarge, 5, 2, 0, "fgcdefghij"}, {0, kTooLarge, 1, 2, 34, kBefore}});
  Check<char>(Filling(memset_sOptTc), {{0, kTooLarge, 5, 2, 0, "XXcdefghij"}});
}

TEST(BoundsMemory, InlineFormsWriteExactlyTheirBytesAtEverySizeAndAlignment) {
  std::vector<uint8_t> source(100);
  std::iota(source.begin(), source.end(), 1);
  for (size_t offset = 0; offset <= 8; ++offset) {
    for (size_t count = 0; count <= 80; ++count) {
      std::vector<uint8_t> actual(100), expected(100);
      // The source moves against the destination, so alignments vary on both sides. Its bytes run
      // from 1 to 100, unlike the zero background and the 0xFF of the fill.
      memcpy_sOptAsm(&actual[offset], 90, &source[8 - offset], count);
      std::copy_n(&source[8 - offset], count, &expected[offset]);
      ASSERT_EQ(actual, expected);
      memset_sOptAsm(&actual[offset], 90, 0xFF, count);
      std::fill_n(&expected[offset], count, 0xFF);
      ASSERT_EQ(actual, expected);
    }
  }
}

}  // namespace
}  // namespace Tonmerk::Testing
