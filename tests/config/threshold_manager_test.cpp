#include "config/threshold_manager.h"

#include <cfloat>
#include <chrono>
#include <thread>

#include "config/constants.h"
#include "config_fixture.h"

namespace Tonmerk::Zun {
namespace {

using enum ThresholdManager::DeltaType;
using Answer = std::pair<float, ThresholdManager::DeltaType>;

constexpr int32_t kHour = 3600;

class Thresholds : public ConfigFixture {
 protected:
  void SetUp() override {
    Configure(R"({"ModelConfig": {"Gmm": [{"Text": "A", "SnrThreshold": [10, 20],
        "EnrollModelThreshold": [
            {"L1State": 0, "Threshold": [[30, 28, 26], [40, 38, 36], [50, 48, 46]]},
            {"L1State": 1, "Threshold": [[60, 58, 56]]}],
        "LearnModelThreshold": [[70], []],
        "Female": {"LearnModelThreshold": [[80, 78, 76]]},
        "UserEventDelta": [[1, 3, 5], [7]], "LowVolumeThres": 99}]}})");
    ASSERT_EQ(manager_.Init(configDir_, dataDir_, "A", ALG_TYPE_GMM), ERROR_CODE_SUCCESS);
  }

  Answer Get(const char* model = Constants::ENROLL_MODEL_NAME,
             GenderType gender = GENDER_TYPE_MALE) const {
    ThresholdManager::DeltaType type = DELTA_TYPE_NONE;
    const float threshold = manager_.GetThreshold({model, gender}, type);
    return {threshold, type};
  }

  ThresholdManager manager_{"GmmThrThread"};
};

TEST_F(Thresholds, FollowSnrSensibilityStateAndGender) {
  const std::pair<float, float> kBands[] = {{9.9, 28}, {10, 38}, {20, 48}, {300, 48}};
  for (const auto& [snr, threshold] : kBands) {
    manager_.SetSnrValue(snr);
    EXPECT_EQ(Get().first, threshold) << snr;
  }
  manager_.SetSensibility(3);
  manager_.SetSensibility(4);
  EXPECT_EQ(Get().first, 46);
  EXPECT_EQ(Get(Constants::LEARN_MODEL_NAME, GENDER_TYPE_FEMALE).first, 76);

  manager_.UpdateState(manager_.GetZunId(), {}, {.l1State = L1_STATE_LONG_TERM});
  manager_.SetSnrValue(15);
  EXPECT_EQ(Get().first, 56);
}

TEST_F(Thresholds, NothingPassesWhereNoneIsConfigured) {
  manager_.DecreaseDelta(DELTA_TYPE_SECOND_CHANCE, 3, kHour);
  EXPECT_EQ(Get(Constants::LEARN_MODEL_NAME), Answer(70, DELTA_TYPE_NONE)) << "no such column";

  manager_.SetSnrValue(15);
  EXPECT_EQ(Get(Constants::LEARN_MODEL_NAME).first, FLT_MAX) << "empty row";
  EXPECT_EQ(Get(Constants::ENROLL_MODEL_NAME, GENDER_TYPE_FEMALE).first, FLT_MAX) << "empty table";
  EXPECT_EQ(Get("other.pb").first, FLT_MAX);
  manager_.UpdateState(manager_.GetZunId(), {}, {.l1State = 2});
  EXPECT_EQ(Get().first, FLT_MAX);

  EXPECT_EQ(ThresholdManager("Other").Init(configDir_, dataDir_, "B", ALG_TYPE_GMM),
            ERROR_CODE_CONFIG_INVALID);
}

TEST_F(Thresholds, TheLargestDecreaseAppliesAsSoonAsTheCallReturns) {
  manager_.DecreaseDelta(DELTA_TYPE_SECOND_CHANCE, 4, kHour);
  manager_.DecreaseDelta(DELTA_TYPE_USER_EVENT, 0, 0);
  EXPECT_EQ(Get(), Answer(24, DELTA_TYPE_SECOND_CHANCE));
  manager_.DecreaseDelta(DELTA_TYPE_SECOND_CHANCE, 3, 65535);
  EXPECT_EQ(Get(), Answer(25, DELTA_TYPE_USER_EVENT)) << "a tie goes to the longer one";
  manager_.ResumeDelta(DELTA_TYPE_USER_EVENT);
  EXPECT_EQ(Get(), Answer(25, DELTA_TYPE_SECOND_CHANCE));
  manager_.ResumeDelta(DELTA_TYPE_SECOND_CHANCE);

  // More often than a worker's queue is long.
  manager_.SetSnrValue(15);
  for (int i = 0; i < 300; ++i) {
    manager_.DecreaseDelta(DELTA_TYPE_USER_EVENT, 0, 0);
    ASSERT_EQ(Get(), Answer(31, DELTA_TYPE_USER_EVENT));
    manager_.ResumeDelta(DELTA_TYPE_USER_EVENT);
    ASSERT_EQ(Get(), Answer(38, DELTA_TYPE_NONE));
  }
}

TEST_F(Thresholds, AQuietUtteranceGetsTheFixedThresholdUndecreased) {
  manager_.DecreaseDelta(DELTA_TYPE_SECOND_CHANCE, 3, kHour);
  manager_.SetLowVolume(true);
  EXPECT_EQ(Get(), Answer(99, DELTA_TYPE_NONE));
  manager_.SetLowVolume(false);
  EXPECT_EQ(Get().first, 25);
}

TEST_F(Thresholds, ADecreaseExpiresButDoesNotTakeItsReplacementAlong) {
  manager_.DecreaseDelta(DELTA_TYPE_SECOND_CHANCE, 1, 0);
  manager_.DecreaseDelta(DELTA_TYPE_SECOND_CHANCE, 2, kHour);
  // A configuration may hold a negative duration.
  for (const int32_t seconds : {0, -1}) {
    manager_.DecreaseDelta(DELTA_TYPE_TIME_ELAPSED, 9, seconds);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Get().second == DELTA_TYPE_TIME_ELAPSED && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Get(), Answer(26, DELTA_TYPE_SECOND_CHANCE)) << seconds;
  }
}

TEST_F(Thresholds, AStateIsNeverSeenHalfUpdated) {
  const std::jthread updater([this] {
    for (int32_t i = 0; i < 20000; ++i) manager_.UpdateState({}, {i, i, i}, {-i, -i, -i});
  });
  for (int i = 0; i < 20000; ++i) {
    const IZunStateObserver::Snapshot states = manager_.States();
    ASSERT_EQ(states.originalState.l1State, -states.currentState.l3State);
  }
}

}  // namespace
}  // namespace Tonmerk::Zun
