/*
 * Compares the feature code with reference data from Kaldi, in the order the data flows: mel
 * features, compression and its undoing, then normalization in a sliding window. Features are
 * compared within tolerances, while the compression round trip must match exactly. The
 * normalization tests start from the stored round-trip results, so an error in an earlier stage
 * does not show up in them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "numerics/compression.h"
#include "numerics/mel_features.h"
#include "numerics/sliding_normalization.h"
#include "support/kaldi_data.h"

namespace Tonmerk::Zun {
namespace {

using namespace Testing;

// Collects column 0, which ExpectFeatures holds to a tighter bound than the rest.
std::vector<float> Energies(const FloatMatrix& features) {
  std::vector<float> energies;
  for (size_t row = 0; row < features.Rows(); ++row) energies.push_back(features(row, 0));
  return energies;
}

// The bound on the mean catches a small error spread over many values, which the bound on the
// largest one would let through. Column 0 must be within 2e-5 whatever the caller allows
// elsewhere.
void ExpectFeatures(const FloatMatrix& actual, const FloatMatrix& expected, double largest,
                    double mean) {
  // With different widths the flat value lists would pair up unrelated cells, so the comparison
  // stops here.
  ASSERT_EQ(actual.Cols(), expected.Cols());
  const Difference difference(actual.Values(), expected.Values());
  EXPECT_LE(difference.largest, largest);
  EXPECT_LE(difference.mean, mean);
  EXPECT_LE(Difference(Energies(actual), Energies(expected)).largest, 2e-5);
}

TEST(MelFeatures, CepstrumMatchesKaldi) {
  MelCepstrum cepstrum(kMfccBank);
  for (const std::string name : {"long", "short", "cut399", "halfsilent"}) {
    SCOPED_TRACE(name);
    ExpectFeatures(cepstrum.Compute(KaldiSignal(name)), KaldiFeatures("mfcc/" + name + ".raw", 40),
                   1e-2, 1e-3);
  }
}

// Single values may be further off than in the cepstrum, 3e-2 against 1e-2, but the mean must be
// ten times closer.
TEST(MelFeatures, FilterBankMatchesKaldi) {
  LogMelFilterBank bank(kFbankBank);
  for (const std::string name : {"long", "short", "cut400", "halfsilent"}) {
    SCOPED_TRACE(name);
    ExpectFeatures(bank.Compute(KaldiSignal(name)), KaldiFeatures("fbank/" + name + ".raw", 81),
                   3e-2, 1e-4);
  }
}

// The two extractors treat a signal shorter than one frame differently: the filter bank returns
// nothing for "cut399", whereas the cepstrum has reference rows for it. The cepstrum gives up only
// below 80 samples, so 79 yield an empty matrix and 80 yield one row.
TEST(MelFeatures, SignalsAroundTheShortestFrame) {
  EXPECT_EQ(LogMelFilterBank(kFbankBank).Compute(KaldiSignal("cut399")), FloatMatrix());

  MelCepstrum cepstrum(kMfccBank);
  EXPECT_EQ(cepstrum.Compute({}), FloatMatrix());
  EXPECT_EQ(cepstrum.Compute(std::vector<float>(79, 1)), FloatMatrix());
  // The frame is five times as long as this signal, which is mirrored again and again.
  EXPECT_EQ(cepstrum.Compute(std::vector<float>(80, 1)).Rows(), 1U);
}

TEST(Compression, RoundTripMatchesKaldiToTheBit) {
  for (const std::string name : {"rows8", "rows9", "constant4", "constant12", "flatcolumns"}) {
    FloatMatrix matrix = KaldiTable<float>("compress/" + name + ".in");
    CompressionRoundTrip(matrix);
    EXPECT_EQ(matrix, KaldiTable<float>("compress/" + name + ".out")) << name;
  }
  // The synthetic tables above cover special shapes; these are real features of both widths, 40
  // and 81 columns.
  for (const std::string name : {"mfcc/long", "mfcc/short", "mfcc/cut399", "mfcc/halfsilent",
                                 "fbank/long", "fbank/short", "fbank/cut400", "fbank/halfsilent"}) {
    const size_t cols = name.starts_with("mfcc") ? 40 : 81;
    FloatMatrix matrix = KaldiFeatures(name + ".raw", cols);
    CompressionRoundTrip(matrix);
    EXPECT_EQ(matrix, KaldiFeatures(name + ".rt", cols)) << name;
  }
}

// Floats near 1e6 lie 0.0625 apart, so the one differing value is just two steps above the other
// eleven. The column's range is then too narrow for distinct anchors, and the values must still
// come back unchanged instead of being spoilt by a division by zero.
TEST(Compression, SurvivesAnchorsThatRoundToOneValue) {
  FloatMatrix matrix = MatrixOf(1, std::vector<float>(12, 1e6F));
  matrix(11, 0) = 1e6F + 0.125F;
  const FloatMatrix original = matrix;
  CompressionRoundTrip(matrix);
  EXPECT_EQ(matrix, original);
}

TEST(SlidingNormalization, MatchesKaldi) {
  const struct {
    std::string utterance;
    bool center;
    bool variance;
  } kCases[] = {{"long", false, false}, {"long", false, true},   {"long", true, false},
                {"long", true, true},   {"short", false, false}, {"short", true, true},
                {"cut399", true, true}};
  for (const auto& [utterance, center, variance] : kCases) {
    // A bool prints as 0 or 1, so the second case reads "cmn/long.center0.var1".
    const std::string name =
        "cmn/" + utterance + ".center" + std::to_string(center) + ".var" + std::to_string(variance);
    const auto normalized = NormalizeInSlidingWindow(KaldiFeatures("mfcc/" + utterance + ".rt", 40),
                                                     {300, center, variance});
    // The result is dereferenced next, so a refusal must end the test here.
    ASSERT_TRUE(normalized) << name;
    EXPECT_LE(Difference(normalized->Values(), KaldiFeatures(name, 40).Values()).largest, 1e-5)
        << name;
  }
}

// A single frame is its own mean, so 3 and -4 both become 0 in any accepted window. The smallest
// accepted window depends on centring: 100 passes and 99 fails when centred, while 1 passes and 0
// fails otherwise. INT32_MAX makes sure that the window bounds do not overflow.
TEST(SlidingNormalization, TakesAnyUsableWindowAndRefusesTheRest) {
  const FloatMatrix oneFrame = MatrixOf<float>(2, {3, -4});
  for (const CmvnOptions usable : {CmvnOptions{100, true}, {INT32_MAX, true}, {1, false}}) {
    EXPECT_EQ(NormalizeInSlidingWindow(oneFrame, usable), FloatMatrix(1, 2)) << usable.windowSize;
  }
  for (const CmvnOptions bad : {CmvnOptions{99, true}, {0, false}, {-300, false}}) {
    EXPECT_FALSE(NormalizeInSlidingWindow(oneFrame, bad)) << bad.windowSize;
  }
}

}  // namespace
}  // namespace Tonmerk::Zun
