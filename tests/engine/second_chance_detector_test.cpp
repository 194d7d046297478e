/*
 * Feeds lists of model scores and a clock value to a SecondChanceDetector and checks the state it
 * returns. The first test makes a new detector for each row, so the rows share nothing; the second
 * leads one detector through a whole grant, where the order of calls matters.
 */
#include "engine/second_chance_detector.h"

#include <cmath>

#include <gtest/gtest.h>

namespace Tonmerk::Zun {
namespace {

constexpr int64_t kEnrolled = 1000;
// One more than the required 60: at kLater - 1, exactly 60 have passed and nothing is granted yet.
constexpr int64_t kLater = kEnrolled + 61;

SecondChanceDetector MakeDetector() {
  return {
      kEnrolled, {.timeDuration = 10, .timeElapseFromEnroll = 60}, {.secondChanceThreshold = 2}};
}

TEST(SecondChanceDetectorTest, TakesARealScoreAboveTheThresholdLongEnoughAfterEnrolment) {
  const struct {
    VerificationList infos;
    int64_t now;
    bool granted;
  } cases[] = {
      {{{"any", 2.1F}}, kLater, true},
      {{{"learn_model.pb", 0}, {"enroll_model.pb", 2.1F}}, kLater, true},
      {{{"learn_model.pb", 3}, {"enroll_model.pb", 2}}, kLater, false},
      {{{"a", 3}, {"b", 3}}, kLater, false},
      {{}, kLater, false},
      {{{"any", INFINITY}}, kLater, false},
      {{{"any", 3}}, kLater - 1, false},
      {{{"any", 3}}, kEnrolled - 1, false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(MakeDetector().Detect(test.infos, false, test.now),
              test.granted ? SECOND_CHANCE_TRIGGERED : SECOND_CHANCE_NONE)
        << &test - cases;
  }
}

TEST(SecondChanceDetectorTest, GrantsOneChanceAtATime) {
  const VerificationList nearMiss = {{"any", 3}};
  SecondChanceDetector detector = MakeDetector();
  EXPECT_EQ(detector.Detect(nearMiss, true, kLater), SECOND_CHANCE_NONE);
  EXPECT_EQ(detector.Detect(nearMiss, false, kLater), SECOND_CHANCE_TRIGGERED);
  EXPECT_EQ(detector.Detect(nearMiss, false, kLater + 10), SECOND_CHANCE_ALREADY_TRIGGERED);
  // The chance still holds at 1071 and is over at 1072. Reporting that ends it, so the same
  // instant can trigger anew.
  EXPECT_EQ(detector.Detect(nearMiss, false, kLater + 11), SECOND_CHANCE_EXPIRED);
  EXPECT_EQ(detector.Detect(nearMiss, false, kLater + 11), SECOND_CHANCE_TRIGGERED);
}

}  // namespace
}  // namespace Tonmerk::Zun
