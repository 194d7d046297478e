#pragma once

#include <cstdint>
#include <optional>

#include "algorithm/verification_info.h"
#include "config/engine_config.h"
#include "config/model_config.h"

namespace Tonmerk::Zun {

enum SecondChanceResult : int32_t {
  SECOND_CHANCE_NONE = 0,
  SECOND_CHANCE_TRIGGERED = 1,
  SECOND_CHANCE_ALREADY_TRIGGERED = 2,
  SECOND_CHANCE_EXPIRED = 3,
};

// Notices a rejection that came close, after which the threshold is lowered for a while so that
// saying the phrase again succeeds. Grants one such chance at a time. For one thread at a time;
// times are seconds of the real-time clock.
class SecondChanceDetector {
 public:
  SecondChanceDetector(int64_t enrollTime, const SecondChanceConfig& config,
                       const CommonModelConfig& modelConfig);

  // Takes the outcome of every verification. After SECOND_CHANCE_TRIGGERED the caller lowers the
  // threshold by GetDelta for GetTimeDuration seconds.
  SecondChanceResult Detect(const VerificationList& infos, bool accepted, int64_t now);

  float GetDelta() const { return delta_; }
  int32_t GetTimeDuration() const { return config_.timeDuration; }

 private:
  bool DeservesChance(const VerificationList& infos, int64_t now) const;

  int64_t enrollTime_;
  SecondChanceConfig config_;
  float secondChanceThreshold_;
  float delta_;
  std::optional<int64_t> triggerTime_;  // Set while a chance is running.
};

}  // namespace Tonmerk::Zun
