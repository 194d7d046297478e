#include "engine/second_chance_detector.h"

#include <algorithm>

#include "config/constants.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN SecondChanceDetector";

float GetScore(const VerificationList& infos) {
  if (infos.size() == 1) return infos.front().score;
  const auto enrolled = std::ranges::find_if(infos, [](const VerificationInfo& info) {
    return info.modelName == Constants::ENROLL_MODEL_NAME;
  });
  if (enrolled != infos.end()) return enrolled->score;
  ZUN_LOGW("Cannot find score");
  return kNoScore;
}

}  // namespace

SecondChanceDetector::SecondChanceDetector(int64_t enrollTime, const SecondChanceConfig& config,
                                           const CommonModelConfig& modelConfig)
    : enrollTime_(enrollTime),
      config_(config),
      secondChanceThreshold_(modelConfig.secondChanceThreshold),
      delta_(modelConfig.secondChanceDelta) {}

SecondChanceResult SecondChanceDetector::Detect(const VerificationList& infos, bool accepted,
                                                int64_t now) {
  SecondChanceResult result = SECOND_CHANCE_NONE;
  if (triggerTime_ && now - *triggerTime_ > config_.timeDuration) {
    triggerTime_.reset();
    result = SECOND_CHANCE_EXPIRED;
  } else if (triggerTime_) {
    result = SECOND_CHANCE_ALREADY_TRIGGERED;
  } else if (!accepted && DeservesChance(infos, now)) {
    triggerTime_ = now;
    result = SECOND_CHANCE_TRIGGERED;
  }
  ZUN_LOGI("Detect ret %{public}d", result);
  return result;
}

bool SecondChanceDetector::DeservesChance(const VerificationList& infos, int64_t now) const {
  // A negative setting means never.
  const int64_t waitingTime = static_cast<uint32_t>(config_.timeElapseFromEnroll);
  return Exceeds(GetScore(infos), secondChanceThreshold_) && now - enrollTime_ > waitingTime;
}

}  // namespace Tonmerk::Zun
