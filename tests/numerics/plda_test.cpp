/*
 * Compares the PLDA code with reference tables read through KaldiTable. A model goes from bytes
 * through ParseKaldiPlda and, in the scoring test, through Smoothed; PrepareSpeaker and
 * PrepareTest then turn embeddings into the two arguments of Score. The last two tests need no
 * tables of expected values: one compares two counts with each other, the other feeds in models
 * and embeddings that must yield no result.
 */
#include "numerics/plda.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "numerics/kaldi_format.h"
#include "support/kaldi_data.h"

namespace Tonmerk::Zun {
namespace {

using namespace Testing;

Plda Model(const std::string& form = "kbin") {
  return ParseKaldiPlda(KaldiBytes("plda/model." + form)).value();
}

// Takes the largest deviation, so a limit of 0 demands equality in every element.
double DistanceFrom(const std::string& name, std::span<const double> values) {
  return Difference(values, KaldiTable<double>("plda/" + name).Values()).largest;
}

TEST(Plda, ReadsAndSmoothsAsKaldiDoes) {
  const Plda model = Model();
  EXPECT_EQ(DistanceFrom("mean", model.Mean()), 0);
  EXPECT_EQ(DistanceFrom("transform", model.Transform().Values()), 0);
  EXPECT_EQ(DistanceFrom("psi", model.Psi()), 0);

  const Plda smoothed = model.Smoothed(0.1).value();
  EXPECT_LE(DistanceFrom("smoothed_transform", smoothed.Transform().Values()), 1e-12);
  EXPECT_LE(DistanceFrom("smoothed_psi", smoothed.Psi()), 1e-12);
  EXPECT_LE(DistanceFrom("smoothed_offset", smoothed.Offset()), 1e-12);

  // NaN needs a case of its own, since it compares false with both ends of the range from 0 to 1.
  for (const double factor : {-0.01, 1.01, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_FALSE(model.Smoothed(factor)) << factor;
  }
}

TEST(Plda, TransformsAndScoresAsKaldiDoes) {
  const auto enrolled = KaldiTable<float>("plda/trials_enrolled");
  const auto tests = KaldiTable<float>("plda/trials_test");
  const auto enrolledProjected = KaldiTable<float>("plda/trials_enrolled_transformed");
  const auto testsProjected = KaldiTable<float>("plda/trials_test_transformed");
  const auto countAndScore = KaldiTable<double>("plda/trials_count_llr");
  // The model read from text gets limits ten times as wide as the binary one.
  const struct {
    std::string form;
    double vectorLimit;
    double scoreLimit;
  } kForms[] = {{"kbin", 2e-6, 1e-5}, {"ktxt", 2e-5, 1e-4}};

  // With an empty table the loop below would check nothing and still pass.
  ASSERT_EQ(countAndScore.Rows(), 12U);
  for (const auto& [form, vectorLimit, scoreLimit] : kForms) {
    const Plda plda = Model(form).Smoothed(0.1).value();
    for (size_t i = 0; i < countAndScore.Rows(); ++i) {
      SCOPED_TRACE(form + " trial " + std::to_string(i));
      // Column 0 holds the count for the speaker's side and column 1 the expected score. The test
      // side is projected with a count of 1.
      const auto count = static_cast<uint32_t>(countAndScore(i, 0));
      EXPECT_LE(Difference(plda.Project(enrolled.Row(i), count).value(), enrolledProjected.Row(i))
                    .largest,
                vectorLimit);
      EXPECT_LE(Difference(plda.Project(tests.Row(i), 1).value(), testsProjected.Row(i)).largest,
                vectorLimit);
      const auto score = Plda::Score(plda.PrepareSpeaker(enrolled.Row(i), count).value(),
                                     plda.PrepareTest(tests.Row(i)).value());
      EXPECT_NEAR(score.value(), countAndScore(i, 1), scoreLimit);
    }
  }
}

TEST(Plda, CountOfZeroIsOne) {
  const Plda plda = Model();
  const std::vector<float> embedding(plda.Dim(), 1);
  const Plda::Test test = plda.PrepareTest(embedding).value();
  EXPECT_EQ(Plda::Score(plda.PrepareSpeaker(embedding, 0).value(), test).value(),
            Plda::Score(plda.PrepareSpeaker(embedding, 1).value(), test).value());
}

TEST(Plda, GivesNoScoreWhereThereIsNone) {
  const std::vector<float> embedding = {1, 2};
  // A zero transform sends any embedding to the zero vector. Create accepts such a model, so the
  // refusal has to come from the two Prepare calls.
  const Plda zeros = Plda::Create({0, 0}, DoubleMatrix(2, 2), {0, 0}).value();
  EXPECT_FALSE(zeros.PrepareTest(embedding));
  EXPECT_FALSE(zeros.PrepareSpeaker(embedding, 3));

  const DoubleMatrix identity = MatrixOf<double>(2, {1, 0, 0, 1});
  const Plda sound = Plda::Create({0, 0}, identity, {1, 1}).value();
  EXPECT_FALSE(sound.PrepareTest(std::vector<float>{1, 2, 3}));
  EXPECT_FALSE(sound.PrepareTest(std::vector<float>{1, std::numeric_limits<float>::infinity()}));
  EXPECT_FALSE(Plda::Score({}, {}));

  // Both Prepare calls succeed here and Score has to refuse. The variance for an unknown speaker
  // is psi + 1, here -99, which has no logarithm.
  const Plda negativeVariance = Plda::Create({0, 0}, identity, {-100, 1}).value();
  EXPECT_FALSE(Plda::Score(negativeVariance.PrepareSpeaker(embedding, 1).value(),
                           negativeVariance.PrepareTest(embedding).value()));
}

}  // namespace
}  // namespace Tonmerk::Zun
