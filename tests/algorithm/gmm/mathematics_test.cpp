/*
 * Holds the front end, mixture ranking, scoring and training against the slow Plain functions or
 * against values worked out by hand. The larger cases use speech and the background model on disk,
 * the small ones mixtures and points in one dimension. Score follows the path of a verification:
 * the background picks the top mixtures for the features, and the speaker is then scored over
 * those same lists. Input that does not fit has to give an empty result.
 */
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

#include <gmock/gmock.h>

#include "algorithm/gmm/feature_extract.h"
#include "algorithm/gmm/gmm_file.h"
#include "algorithm/gmm/gmm_implement.h"
#include "algorithm/gmm/top_mixtures.h"
#include "algorithm/gmm/ubm.h"
#include "numerics/gmm_likelihood.h"
#include "plain_gmm.h"
#include "support/model_dir.h"
#include "support/voices.h"

namespace Tonmerk::Zun {
namespace {

using FeatureExtract::ComputeFeatures;
using testing::DoubleNear;
using testing::ElementsAre;
using testing::FloatNear;
using testing::Pointwise;
using Testing::Speak;

GmmInfo TrainedUbm() {
  return GmmFile::Read(Testing::ModelDir().Path() + "zun_model_03.pb").value();
}

// In one dimension, with equal weights and variances of 1.
GmmInfo MixtureAt(const std::vector<double>& means) {
  const size_t count = means.size();
  // The zeros are the log determinants, already right for variances of 1 because log 1 is 0, so
  // UpdateLogDets is not needed.
  return {static_cast<int32_t>(count),     1,     std::vector(count, 0.0),
          std::vector(count, 1.0 / count), means, std::vector(count, 1.0)};
}

FeaturesInfo Points(const std::vector<float>& values) {
  return {static_cast<int32_t>(values.size()), 1, values};
}

std::optional<double> Score(const GmmInfo& background, const GmmInfo& speaker,
                            const FeaturesInfo& features) {
  const Ubm ubm(background);
  const auto top = ubm.GetTopDistribs(features);
  return top ? ubm.GetScore(speaker, features, *top) : std::nullopt;
}

TEST(GmmFrontEnd, GivesTheFeaturesOfThePlainFormulas) {
  std::vector<int16_t> withGap = Speak(0, 0, 0, 3000);
  std::fill_n(withGap.begin() + 1000, 1000, 0);
  std::vector<int16_t> lopsided = Speak(1, 0, 0, 2000);  // Leaves 16 bits once the mean is gone.
  for (int16_t& sample : lopsided) sample = sample < -3000 ? -32768 : 20000 + sample / 4;
  std::vector<int16_t> halves(1600, 1);  // A mean of 1.5: all samples round away from zero.
  // 7 and 1600 share no factor, so the 800 positions differ and exactly half the samples become 2.
  for (size_t i = 0; i < 800; ++i) halves[i * 7 % 1600] = 2;

  // One frame, the most without deltas, the fewest with, and counts that leave lanes unused.
  for (const auto& pcm : {Speak(0, 1, 0, 320), Speak(1, 1, 0, 959), Speak(2, 1, 0, 960),
                          Speak(3, 1, 0, 5120), withGap, lopsided, halves}) {
    // 320 samples make one frame, 959 make 1 + 639 / 160 = 4, and 960 make 5, where
    // Plain::Features starts to give deltas.
    SCOPED_TRACE(pcm.size());
    const FeaturesInfo features = ComputeFeatures(pcm).value();
    const FeaturesInfo plain = Plain::Features(pcm);
    EXPECT_EQ(features.numFrames, plain.numFrames);
    EXPECT_THAT(features.frames, Pointwise(FloatNear(2e-5), plain.frames));
  }
}

TEST(GmmFrontEnd, RefusesWhatIsTooShortTooLongOrFlat) {
  // The mean is 4.9997, so the fives round to 0 and the dip to -5. The peak is then 0, and there
  // is nothing to scale by.
  std::vector<int16_t> oneDip(16000, 5);
  oneDip[100] = 0;  // Nothing rounds to above the mean.
  for (const auto& pcm : {std::vector<int16_t>(), Speak(0, 0, 0, 319), std::vector<int16_t>(16000),
                          std::vector<int16_t>(16000, 700), oneDip}) {
    EXPECT_FALSE(ComputeFeatures(pcm)) << pcm.size();
  }
  // 480320 samples give 1 + 480000 / 160 = 3001 frames, one too many; without the last sample
  // there are 3000.
  std::vector<int16_t> ramp(480320);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = i % 100;
  EXPECT_FALSE(ComputeFeatures(ramp));
  ramp.pop_back();
  EXPECT_EQ(ComputeFeatures(ramp).value().numFrames, 3000);
}

TEST(GmmLikelihood, IsThatOfAGaussianLessTheDimensionsWithoutVariance) {
  GmmInfo model{1, 2, {}, {0.5}, {1.0, 2.0}, {4.0, 5e-7}};
  model.UpdateLogDets();
  const FeaturesInfo features{1, 2, {3.0F, 50.0F}};
  // The determinant is 4 * 5e-7 = 2e-6 and counts both dimensions. The distance, (3 - 1)^2 / 4 / 2
  // = 0.5, comes from the first alone: a variance below 1e-6 keeps the 50 out of it.
  const double expected =
      -std::log(2 * std::numbers::pi) - std::log(2e-6) / 2 - 0.5 + std::log(0.5);
  EXPECT_NEAR(LTopProb(model, features, {1, {0}}).value(), expected, 1e-8);
  EXPECT_NEAR(Ubm(model).GetTopDistribs(features).value().logLikelihood, expected, 1e-6);

  EXPECT_FALSE(LTopProb(model, features, {1, {1}}));
  EXPECT_FALSE(LTopProb(model, features, {1, {0, 0}}));
  EXPECT_FALSE(LTopProb(model, Points({3}), {1, {0}}));
}

TEST(GmmTopMixtures, TiesAndNearTiesGoToTheHigherIndex) {
  // Near -1 a gap of 5e-7 counts as a tie and one of 2e-6 does not. Near -200 floats are about
  // 1.5e-5 apart, so there even 5e-6 is a tie.
  const struct {
    std::vector<double> logProbs;
    std::vector<int32_t> best;
  } kCases[] = {
      {{-3, -1, -2}, {1, 2, 0}},
      {{-1, -5, -1, -1}, {3, 2}},
      {{-1, -1 - 5e-7, -9}, {1}},
      {{-1, -1 - 2e-6, -9}, {0}},
      {{-200, -200 - 5e-6, -900}, {1}},  // The same in single precision.
      {{kLogZero, -7, kLogZero, -8}, {1, 3, 2}},
  };
  for (const auto& [logProbs, expected] : kCases) {
    // The length of the list sets how many mixtures are picked.
    std::vector<int32_t> best(expected.size());
    RankTopMixtures(logProbs, best);
    EXPECT_EQ(best, expected);
    SelectTopMixtures(logProbs, best);
    EXPECT_THAT(best, testing::UnorderedElementsAreArray(expected));
  }
}

TEST(GmmScore, StaysWithinATenThousandthOfThePlainFormulas) {
  // The full number of mixtures, in close crowds so that the top lists are hard to cut.
  const GmmInfo small = TrainedUbm();
  GmmInfo large;
  ASSERT_TRUE(large.InitGmmInfo(kGmmMaxMixtures, GMM_FEATURE_DIM));
  std::minstd_rand random;
  for (size_t i = 0; i < large.means.size(); ++i) {
    large.means[i] = small.means[i % small.means.size()] + (random() % 100) / 500.0;
    large.variances[i] = small.variances[i % small.means.size()];
    large.weights[i / GMM_FEATURE_DIM] = i < GMM_FEATURE_DIM ? 0.0 : 1.0 / 255;
  }
  large.UpdateLogDets();
  // Only the count is cut and the vectors keep their length. 20 mixtures are fewer than the 30 of
  // a full top list.
  GmmInfo tiny = small;
  tiny.numMixtures = 20;

  const std::vector<int16_t> pcm = Speak(0, 0, 1, 12000);
  const FeaturesInfo features = ComputeFeatures(pcm).value();
  const FeaturesInfo plainFeatures = Plain::Features(pcm);
  for (const GmmInfo& ubm : {tiny, small, large}) {
    SCOPED_TRACE(ubm.numMixtures);
    GmmInfo speaker = ubm;
    // Means move by -0.5 to 0.49, variances grow by up to a third and weights are scaled by 0 to
    // 1.98. The new variances make the log determinants stale until UpdateLogDets.
    for (double& mean : speaker.means) mean += (random() % 100) / 100.0 - 0.5;
    for (double& variance : speaker.variances) variance *= 1 + (random() % 100) / 300.0;
    for (double& weight : speaker.weights) weight *= (random() % 100) / 50.0;
    speaker.UpdateLogDets();

    EXPECT_NEAR(Score(ubm, speaker, features).value(), Plain::Score(ubm, speaker, plainFeatures),
                1e-4);
    EXPECT_EQ(Ubm(ubm).GetTopDistribs(features, Ubm::Order::kBestFirst).value().lists.topIndices,
              Plain::Top(ubm, features).topIndices);
  }
}

TEST(GmmScore, IsRefusedForWhatDoesNotFit) {
  const GmmInfo ubm = MixtureAt({0, 1});
  const GmmInfo wider{2, 2, {0, 0}, {0.5, 0.5}, {0, 0, 1, 1}, {1, 1, 1, 1}};
  EXPECT_THAT(Score(ubm, ubm, Points({0.5})), testing::Optional(DoubleNear(0, 1e-6)));
  EXPECT_FALSE(Score(ubm, ubm, Points({})));
  EXPECT_FALSE(Score(ubm, MixtureAt({0}), Points({0.5})));
  EXPECT_FALSE(Score(ubm, wider, Points({0.5})));
  EXPECT_FALSE(Score(wider, wider, Points({0.5})));
  // A background that explains nothing would flatter any speaker.
  EXPECT_FALSE(Score(MixtureAt({1e9, 1e200}), ubm, Points({0.5})));
}

TEST(GmmTraining, AdaptsTheMeansAsThePlainFormulasDo) {
  const GmmInfo ubm = TrainedUbm();
  const FeaturesInfo features = ComputeFeatures(Speak(0, 0, 0)).value();
  const GmmInfo adapted = GmmImplement::TrainModel(ubm, features).value();
  EXPECT_THAT(adapted.means, Pointwise(DoubleNear(1e-6), Plain::Adapt(ubm, features).means));
  EXPECT_EQ(adapted.weights, ubm.weights);
  EXPECT_EQ(adapted.variances, ubm.variances);
}

TEST(GmmTraining, BoundsTheVariancesAndStopsOnceSettled) {
  GmmInfo model = MixtureAt({-100, 100});
  // The three points around -100 have a variance of 0.0067, raised to 0.05; 90 and 110 have one of
  // 100, cut to 10. The weights are 3/5 and 2/5. One step gets there, a second sees the likelihood
  // change and a third finds it settled.
  EXPECT_EQ(GmmImplement::Train(model, Points({-100.1, -99.9, -100, 90, 110}), 10), 3);
  EXPECT_THAT(model.variances, ElementsAre(0.05, 10.0));
  EXPECT_THAT(model.weights, Pointwise(DoubleNear(1e-12), {0.6, 0.4}));
}

TEST(GmmTraining, FailsForAMixtureWithoutFramesOrFeaturesOfAnotherDimension) {
  // The second mixture lies 999 deviations from the nearest point, so its share is about
  // exp(-499000), which is 0 in a double, and no mean can be formed from it.
  EXPECT_FALSE(GmmImplement::TrainModel(MixtureAt({0, 1000}), Points({-1, 1})));
  EXPECT_FALSE(GmmImplement::TrainModel(MixtureAt({0, 1}), {1, 2, {0, 1}}));
}

}  // namespace
}  // namespace Tonmerk::Zun
