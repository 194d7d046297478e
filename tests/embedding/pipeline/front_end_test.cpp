/*
 * Follows speech on its way to the network's input, one stage at a time: samples to features,
 * features through sliding normalisation and voice detection, and then the whole preparation that
 * ends in a flat vector of fixed size. The real front ends are compared with tables of Kaldi's
 * output. The stages behind them mostly run over a fake front end with a fixed answer, so that
 * expected values can be written by hand and the samples that reached it can be inspected.
 */
#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "embedding/pipeline/kaldi_feature_extract_decorator.h"
#include "embedding/pipeline/nnet_input.h"
#include "support/kaldi_data.h"
#include "support/log_capture.h"
#include "support/voices.h"
#include "utils/pcm_preprocess.h"

namespace Tonmerk::Zun {
namespace {

using namespace Testing;

// Answers fixed features, and keeps the samples that it was given.
struct FixedFrontEnd : IFeatureExtract {
  explicit FixedFrontEnd(FloatMatrix fixed) : answer(std::move(fixed)) {}

  ErrorCode FeatureExtract(std::span<const float> samples, FloatMatrix& features) override {
    // Copied, because the span only borrows the caller's samples and the tests look at them after
    // the call.
    seen.assign(samples.begin(), samples.end());
    features = answer;
    return ERROR_CODE_SUCCESS;
  }

  FloatMatrix answer;
  std::vector<float> seen;
};

// The samples may be left out when the front end is a fake that does not look at them.
FloatMatrix Extract(IFeatureExtract& frontEnd, std::span<const float> samples = {}) {
  FloatMatrix features;
  EXPECT_EQ(frontEnd.FeatureExtract(samples, features), ERROR_CODE_SUCCESS);
  return features;
}

FloatMatrix Extract(FeatureExtractAlgType type, const std::string& utterance) {
  return Extract(*FeatureExtractFactory::CreateFeatureExtract(type), KaldiSignal(utterance));
}

KaldiFeatureExtractDecorator Decorate(const FloatMatrix& features, const CmvnOptions& cmvn = {},
                                      const VadOptions& vad = {}) {
  return {std::make_shared<FixedFrontEnd>(features), cmvn, vad};
}

// Flags and rows go together by index, so flags 1, 0, 1 keep rows 0 and 2. There must not be more
// flags than rows.
FloatMatrix RowsWhere(const FloatMatrix& matrix, std::span<const float> flags) {
  std::vector<float> values;
  for (size_t row = 0; row < flags.size(); ++row) {
    if (flags[row] != 0) std::ranges::copy(matrix.Row(row), std::back_inserter(values));
  }
  return MatrixOf(matrix.Cols(), values);
}

const struct {
  FeatureExtractAlgType type;
  std::string name;
  size_t cols;
} kMelFrontEnds[] = {{FEATURE_EXTRACT_MFCC, "mfcc", 40}, {FEATURE_EXTRACT_FBANK, "fbank", 81}};

// A difference in the last bit can move a value across a boundary of the quantiser.
void ExpectSameButForAFewSteps(const FloatMatrix& actual, const FloatMatrix& expected) {
  ASSERT_EQ(actual.Rows(), expected.Rows());
  ASSERT_EQ(actual.Cols(), expected.Cols());
  size_t moved = 0;
  for (size_t col = 0; col < expected.Cols(); ++col) {
    std::vector<float> column;
    for (size_t row = 0; row < expected.Rows(); ++row) column.push_back(expected(row, col));
    // The step depends on the column's own range: values from 0 to 12.6 allow 0.2. A constant
    // column has step 0 and only the fixed tolerance is left.
    const float step = (std::ranges::max(column) - std::ranges::min(column)) / 63;
    for (size_t row = 0; row < expected.Rows(); ++row) {
      ASSERT_NEAR(actual(row, col), column[row], step + 2e-2) << row << ", " << col;
      moved += std::abs(actual(row, col) - column[row]) > 2e-2 ? 1 : 0;
    }
  }
  // At most one value in fifty may have moved, so 20 of 1000. A general shift by less than a step
  // would pass the check above but not this one.
  EXPECT_LE(moved, expected.Values().size() / 50);
}

TEST(FrontEnd, MelFeaturesComeCompressedAsKaldis) {
  for (const auto& [type, name, cols] : kMelFrontEnds) {
    for (const std::string utterance : {"short", "long", "halfsilent"}) {
      SCOPED_TRACE(name + "/" + utterance);
      const FloatMatrix expected = KaldiFeatures(name + "/" + utterance + ".rt", cols);
      ExpectSameButForAFewSteps(Extract(type, utterance), expected);
    }
  }
}

TEST(FrontEnd, SpectrogramMatchesKaldi) {
  for (const auto& [utterance, file, rows] :
       {std::tuple("short", "short.first10", 46U), std::tuple("halfsilent", "halfsilent", 6U)}) {
    const FloatMatrix actual = Extract(FEATURE_EXTRACT_SPECTROGRAM, utterance);
    const FloatMatrix expected = KaldiFeatures(std::string("spectrogram/") + file, 1025);
    ASSERT_EQ(actual.Rows(), rows);
    // Runs over the rows of the reference, which may hold fewer frames than the front end gives;
    // the full number is checked above.
    for (size_t row = 0; row < expected.Rows(); ++row) {
      // The tolerance is relative to the loudest bin of the frame, since a spectrogram's values
      // differ widely in size between frames.
      EXPECT_LE(Difference(actual.Row(row), expected.Row(row)).largest,
                1e-5 * std::ranges::max(expected.Row(row)))
          << utterance << " row " << row;
    }
  }
  // Too little audio for a frame is a success with an empty matrix, not an error: Extract itself
  // expects the success code.
  EXPECT_EQ(Extract(FEATURE_EXTRACT_SPECTROGRAM, "cut400"), FloatMatrix());
}

TEST(FrontEnd, UnknownTypeIsRefused) {
  const LogCapture log;
  EXPECT_FALSE(FeatureExtractFactory::CreateFeatureExtract(FeatureExtractAlgType{3}));
  // Both lines are wanted: the first names the offending value, the second says that nothing was
  // created. The caller gets a null pointer.
  EXPECT_TRUE(log.Contains("invalid feature extract alg type, 3"));
  EXPECT_TRUE(log.Contains("create feature extract alg failed"));
}

TEST(Decorator, KeepsTheFramesThatKaldiFindsVoiced) {
  for (const auto& [type, name, cols] : kMelFrontEnds) {
    for (const std::string utterance : {"short", "long"}) {
      const FloatMatrix plain = KaldiFeatures(name + "/" + utterance + ".rt", cols);
      const FloatMatrix voiced = KaldiTable<float>("vad/" + utterance + "." + name);
      auto decorator = Decorate(plain);
      // The normalisation runs over all frames and the unvoiced ones are dropped afterwards. In
      // the opposite order the sliding window would average over other neighbours and the exact
      // comparison would fail.
      EXPECT_EQ(Extract(decorator),
                RowsWhere(NormalizeInSlidingWindow(plain, {}).value(), voiced.Values()))
          << name << "/" << utterance;
    }
  }
}

TEST(Decorator, MatchesKaldiAllTheWayFromPcm) {
  KaldiFeatureExtractDecorator decorator(
      FeatureExtractFactory::CreateFeatureExtract(FEATURE_EXTRACT_MFCC), {}, {});
  // One decorator serves both utterances, the longer first, so anything it kept from one call
  // would show in the next.
  for (const std::string utterance : {"long", "short"}) {
    const FloatMatrix expected =
        RowsWhere(KaldiFeatures("cmn/" + utterance + ".center1.var1", 40),
                  KaldiTable<float>("vad/" + utterance + ".mfcc").Values());
    const Difference difference(Extract(decorator, KaldiSignal(utterance)).Values(),
                                expected.Values());
    // Here the features are computed and not read from the reference, so small differences are
    // allowed: a loose limit on any single value and a tight one on the mean.
    EXPECT_LE(difference.largest, 0.15) << utterance;
    EXPECT_LE(difference.mean, 2e-3) << utterance;
  }
}

// The rows hold loud, loud, quiet, loud, quiet, quiet, loud when the threshold is 5. With a
// context of 1 and a share of one half, rows 0, 1 and 2 have 2 of 2, 2 of 3 and 2 of 3 loud
// neighbours and stay; rows 3, 4 and 5 have 1 of 3 and go; row 6 has 1 of 2 and stays. In the
// third case the threshold is 1.25 times the mean of 51 / 7, about 9.1, which no frame exceeds.
TEST(Decorator, CountsLoudFramesWithinItsContext) {
  const FloatMatrix energies = MatrixOf<float>(1, {9, 9, 5, 9, 5, 5, 9});
  const struct {
    VadOptions vad;
    size_t kept;
  } kCases[] = {
      {{5, 0, 1.0F, 0}, 4},          // Equal to the threshold is not loud.
      {{5, 0, 0.5F, 1}, 4},          // The last frame has exactly half.
      {{0, 1.25F, 1.0F, 0}, 0},      // No frame left is no failure.
      {{5, 0, 0.5F, INT32_MAX}, 7},  // The context is the whole utterance.
      {{5, 0, 0.5F, INT32_MIN}, 7},  // No frames, so none are wanting.
  };
  // The two extreme contexts also check that adding them to a row index does not overflow.
  for (const auto& [vad, kept] : kCases) {
    auto decorator = Decorate(energies, {}, vad);
    EXPECT_EQ(Extract(decorator).Rows(), kept) << vad.framesContext;
  }
}

// Each case breaks one thing: no inner front end, an inner one that answers no frames, and a
// window of size zero. The log line tells them apart, as the error code is the same.
TEST(Decorator, FailsWithoutFramesOrWithABadWindow) {
  std::pair<KaldiFeatureExtractDecorator, const char*> cases[] = {
      {{nullptr, {}, {}}, "feature extract instance is null"},
      {Decorate({}), "Input matrix is invalid, mfcc rows: 0, cmvn rows: 0"},
      {Decorate(FloatMatrix(3, 2), {.windowSize = 0}), "Cmvn window size is invalid"},
  };
  for (auto& [decorator, complaint] : cases) {
    const LogCapture log;
    FloatMatrix features;
    EXPECT_EQ(decorator.FeatureExtract({}, features), ERROR_CODE_FAILED);
    EXPECT_TRUE(log.Contains(complaint)) << complaint;
  }
}

class NnetInputTest : public testing::Test {
 protected:
  // The same input_ is passed each time, so a test that calls this repeatedly also checks that old
  // contents are replaced and not added to.
  ErrorCode Compute(const std::vector<int16_t>& pcm, const FilterCfgInfo& filter = {}) {
    return ComputeNnetInput(config_, pcm, filter, input_);
  }

  // Must be declared before config_, whose initialiser copies the pointer. Sharing the object lets
  // a test change the answer or read the samples after the configuration is built. The matrix has
  // three frames of two values.
  const std::shared_ptr<FixedFrontEnd> frontEnd_ =
      std::make_shared<FixedFrontEnd>(MatrixOf<float>(2, {1, 2, 3, 4, 5, 6}));
  KaldiAlgorithmConfig config_{
      .enableDbNorm = false, .enableDelSil = false, .featureExtract = frontEnd_};
  const std::vector<int16_t> speech_ = Speak(0, 0, 0);
  std::vector<float> input_;
};

// Missing frames are filled by starting again from the first: 7 out of 3 are frames 1, 2, 3, 1, 2,
// 3, 1. Transposed, all frames of the first value come before those of the second, so 5 frames
// give 1, 3, 5, 1, 3 and then 2, 4, 6, 2, 4.
TEST_F(NnetInputTest, CutsOrRepeatsTheFramesToAFixedNumber) {
  const struct {
    int32_t frames;
    bool transpose;
    std::vector<float> input;
  } kCases[] = {{2, false, {1, 2, 3, 4}},
                {7, false, {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2}},
                {2, true, {1, 3, 2, 4}},
                {5, true, {1, 3, 5, 1, 3, 2, 4, 6, 2, 4}}};
  for (const auto& [frames, transpose, input] : kCases) {
    config_.nnetInputFrameNum = frames;
    config_.transposeInput = transpose;
    ASSERT_EQ(Compute(speech_), ERROR_CODE_SUCCESS);
    EXPECT_EQ(input_, input);
  }
}

TEST_F(NnetInputTest, NormalisesThenDeletesSilenceThenFilters) {
  ASSERT_EQ(Compute(speech_), ERROR_CODE_SUCCESS);
  // With the optional steps off, the samples arrive as plain floats, without being scaled to the
  // range of one.
  EXPECT_TRUE(std::ranges::equal(frontEnd_->seen, speech_));

  // So faint that all of it would count as silence, were it not normalised first.
  std::vector<int16_t> faint(3200);
  // Integer division, so 10000 becomes 20 and anything below 500 becomes 0. The 3200 zeros in
  // front give the deletion something to remove.
  for (const int16_t sample : speech_) faint.push_back(static_cast<int16_t>(sample / 500));
  const std::vector<int16_t> kept = SpeechUtils::DeleteSilence(SpeechUtils::DoDBNorm(faint));
  std::vector<float> expected(kept.begin(), kept.end());
  SpeechUtils::FilterProcess(expected, {1000, 16000});

  config_.enableDbNorm = config_.enableDelSil = true;
  ASSERT_EQ(Compute(faint, {true, 1000, 16000}), ERROR_CODE_SUCCESS);
  // The expected samples went through the same steps in the order of the test's name; swapping any
  // two would change them.
  EXPECT_EQ(frontEnd_->seen, expected);
}

TEST_F(NnetInputTest, TakesFromOneFrameToTwentySeconds) {
  // Both limits are included: 400 samples and 320000, which are twenty seconds at 16 kHz.
  for (const size_t count : {400, 320000}) {
    EXPECT_EQ(Compute(std::vector<int16_t>(count)), ERROR_CODE_SUCCESS) << count;
  }
  for (const size_t count : {0, 399, 320001}) {
    EXPECT_EQ(Compute(std::vector<int16_t>(count)), ERROR_CODE_FAILED) << count;
  }
  const LogCapture log;
  config_.enableDelSil = true;
  // 16000 samples are an allowed length, but all of them are silence. The log shows that the
  // length is checked again after the deletion, when none are left.
  EXPECT_EQ(Compute(std::vector<int16_t>(16000)), ERROR_CODE_FAILED);
  EXPECT_TRUE(log.Contains("Input buffer out of size, buffer size: 0"));
}

TEST_F(NnetInputTest, RefusesWhatCannotMakeAnInput) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  EXPECT_EQ(Compute(speech_, {true, kInfinity, kInfinity}), ERROR_CODE_FAILED);

  // The largest count is refused like zero and negative ones; two values for each of 2^31 - 1
  // frames would need over four thousand million floats.
  for (const int32_t frames : {0, -1, INT32_MAX}) {
    config_.nnetInputFrameNum = frames;
    EXPECT_EQ(Compute(speech_), ERROR_CODE_FAILED) << frames;
  }
  // Back to a usable number, so that the failure below comes from the empty features alone.
  config_.nnetInputFrameNum = 200;
  frontEnd_->answer = {};
  EXPECT_EQ(Compute(speech_), ERROR_CODE_FAILED);
  config_.featureExtract = nullptr;
  // A missing front end has its own error code, distinct from one that gives no features.
  EXPECT_EQ(Compute(speech_), ERROR_CODE_INVALID_PARAM);
}

}  // namespace
}  // namespace Tonmerk::Zun
