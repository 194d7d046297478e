/*
 * Checks the parsers for Kaldi vectors, matrices and PLDA models against stored files and against
 * hand-made damage. Valid files must give the same values in binary and in text form, up to the
 * digits that text keeps. Invalid ones must be refused by all three parsers, whatever type they
 * claim to hold.
 */
#include "numerics/kaldi_format.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/kaldi_data.h"

namespace Tonmerk::Zun {
namespace {

using namespace Testing;
using namespace std::string_literals;

// Each name stands for three files: .values with the expected numbers, .kbin with the binary form
// and .ktxt with the text form.
const std::vector<std::string> kVectors = {"formats/float_vector", "formats/double_vector"};
const std::vector<std::string> kMatrices = {"formats/float_matrix", "formats/double_matrix",
                                            "formats/compressed_cm", "formats/compressed_cm2",
                                            "formats/compressed_cm3"};

// Denying this demands a refusal from all three parsers. An empty vector or matrix still counts as
// parsed, since only the presence of a result is tested.
bool ParsesAsAnything(std::string_view file) {
  return ParseKaldiVector(file) || ParseKaldiMatrix(file) || ParseKaldiPlda(file);
}

// Text keeps seven significant digits.
void ExpectSameDigits(std::span<const float> actual, std::span<const float> expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    // The tolerance is relative: an expected 2 allows 2e-6, and an expected 0 must be met exactly.
    EXPECT_NEAR(actual[i], expected[i], 1e-6 * std::abs(expected[i])) << i;
  }
}

TEST(KaldiFormat, ReadsEveryFormOfVector) {
  for (const std::string& name : kVectors) {
    SCOPED_TRACE(name);
    const DoubleMatrix table = KaldiTable<double>(name + ".values");
    // The table is read as double and narrowed to float, the type the parser returns, so the
    // binary form can be compared exactly.
    const std::vector<float> expected(table.Values().begin(), table.Values().end());
    // Bytes after the vector must be ignored, so that a parser can be handed a file that goes on.
    EXPECT_EQ(ParseKaldiVector(KaldiBytes(name + ".kbin") + "trailing"), expected);
    ExpectSameDigits(ParseKaldiVector(KaldiBytes(name + ".ktxt")).value(), expected);
    EXPECT_FALSE(ParseKaldiMatrix(KaldiBytes(name + ".kbin")));
  }
}

TEST(KaldiFormat, ReadsEveryFormOfMatrix) {
  for (const std::string& name : kMatrices) {
    SCOPED_TRACE(name);
    const DoubleMatrix table = KaldiTable<double>(name + ".values");
    const auto expected =
        MatrixOf<float>(table.Cols(), {table.Values().begin(), table.Values().end()});
    EXPECT_EQ(ParseKaldiMatrix(KaldiBytes(name + ".kbin")), expected);
    const FloatMatrix text = ParseKaldiMatrix(KaldiBytes(name + ".ktxt")).value();
    EXPECT_EQ(text.Cols(), expected.Cols());
    ExpectSameDigits(text.Values(), expected.Values());
    // A matrix must not pass for a vector in either form, not even by having its rows joined
    // together.
    EXPECT_FALSE(ParseKaldiVector(KaldiBytes(name + ".kbin")));
    EXPECT_FALSE(ParseKaldiVector(KaldiBytes(name + ".ktxt")));
  }
}

// Line breaks and semicolons both end a row, and blank rows from ";;" or empty lines add nothing.
// Whatever follows the closing bracket is ignored, as the stray "[" shows.
TEST(KaldiFormat, TextMayBeLaidOutFreely) {
  for (const char* text :
       {"[ 1 2 ; 3 -4e0]", "\n [\n\n 1\t2\r\n\n 3 -4 \n ]", "[ 1 2;;3 -4; ] ["}) {
    EXPECT_EQ(ParseKaldiMatrix(text), MatrixOf<float>(2, {1, 2, 3, -4})) << text;
  }
  // Without any numbers the text fits both types, so both parsers accept it as empty.
  for (const char* empty : {"[]", " [ ]"}) {
    EXPECT_EQ(ParseKaldiMatrix(empty), FloatMatrix());
    EXPECT_EQ(ParseKaldiVector(empty), std::vector<float>());
  }
}

TEST(KaldiFormat, RefusesEveryTruncatedFile) {
  std::vector<std::string> names = {"plda/model"};
  names.insert(names.end(), kVectors.begin(), kVectors.end());
  names.insert(names.end(), kMatrices.begin(), kMatrices.end());
  for (const std::string& name : names) {
    for (const std::string form : {".kbin", ".ktxt"}) {
      std::string file = KaldiBytes(name + form);
      // Without this, cutting only the final line break would leave a complete text that rightly
      // parses, and the loop below would fail on it.
      if (form == ".ktxt") file.erase(file.find_last_not_of(" \n") + 1);
      // The whole file must parse first; otherwise refusing its prefixes would prove nothing.
      ASSERT_TRUE(ParsesAsAnything(file)) << name << form;
      for (size_t size = 0; size < file.size(); ++size) {
        ASSERT_FALSE(ParsesAsAnything(file.substr(0, size))) << name << form << " cut to " << size;
      }
    }
  }
}

TEST(KaldiFormat, RefusesDamageAndClaimsOfHugeSizes) {
  // As a little-endian signed 32-bit count this is the largest possible, 2147483647, far more than
  // the 64 bytes of filler can back.
  const std::string huge = "\xff\xff\xff\x7f";
  const std::string one = "\1\0\0\0"s;
  const std::string range = "\0\0\0\0\0\0\x80\x3f"s;
  // The filler supplies data behind the header, so a file with a wrong size byte or format name is
  // not refused merely for ending early.
  const std::string filler(64, '\0');
  const std::string kFiles[] = {
      "\0BFV \4"s + huge + filler,
      "\0BDV \4\xff\xff\xff\xff"s + filler,
      "\0BFV \10"s + one + filler,
      "\0BFV \4"s + one + "\0\0\xc0\x7f"s,  // NaN
      "\0BDM \4"s + huge + "\4" + huge + filler,
      "\0BFM \4\0\0\1\0\4\0\0\1\0"s + filler,  // The product is 0 in 32 bits.
      "\0BFM \4\xff\xff\xff\xff\4\xff\xff\xff\xff"s + filler,
      "\0BCM "s + range + huge + one + filler,
      "\0BCM "s + range + one + huge + filler,
      "\0BCM2 "s + range + huge + huge + filler,
      "\0BCM3 "s + range + huge + one + filler,
      "\0BCM4 "s + range + one + one + filler,
      "[ 1 2\n 3 ]",
      "[ 1-2 ]",
      "[ 1 x ]",
      "[ 1 inf ]",
      "[ NaN ]",
      "[ 1e39 ]",  // Too large for a float.
      "<Plda> [ 0 0 ] [ 1 0; 0 1 ] [ 1 ] </Plda>",
      "<Plda> [ 0 0 ] [ 1 0 ] [ 1 1 ] </Plda>",
      "<Plda> [ 0 ] [ nan ] [ 1 ] </Plda>",
      "<Plda> [ ] [ ] [ ] </Plda>",
  };
  for (const std::string& file : kFiles) {
    EXPECT_FALSE(ParsesAsAnything(file)) << testing::PrintToString(file);
  }
  // A huge count next to a count of zero claims no elements, so this is a valid empty matrix and
  // must not be refused for the huge number alone.
  EXPECT_EQ(ParseKaldiMatrix("\0BCM "s + range + huge + "\0\0\0\0"s), FloatMatrix());
}

}  // namespace
}  // namespace Tonmerk::Zun
