#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "config/i_zun_state_observer.h"
#include "config/model_config.h"
#include "zun/error_code.h"

namespace Tonmerk::Zun {

// Knows the score threshold of one wake-up text and scorer: the configured value for the
// first-level state, the SNR band and the sensibility, less the largest temporary decrease in
// force.
//
// After Init every operation is safe to call from any thread, and has taken effect when it returns.
class ThresholdManager : public IZunStateObserver {
 public:
  enum DeltaType : int32_t {
    DELTA_TYPE_NONE = 0,
    DELTA_TYPE_SECOND_CHANCE = 1,
    DELTA_TYPE_TIME_ELAPSED = 2,  // Reserved: the time since enrolment lowers nothing.
    DELTA_TYPE_USER_EVENT = 3,
  };

  // `threadName` names the thread on which decreases expire.
  explicit ThresholdManager(std::string threadName);
  ~ThresholdManager() override;

  // Reads the tables and starts the threads. Call it once, before anything else.
  ErrorCode Init(const std::string& configDir, const std::string& dataDir, const std::string& text,
                 AlgType algType);

  // What is known of the utterance about to be judged.
  void SetSnrValue(float snr);
  void SetLowVolume(bool lowVolume);

  // Selects the tables' column, 1 to 3. A level that they have no column for is refused.
  void SetSensibility(int32_t level);

  // Lowers the threshold by `value` for `seconds`, in place of an earlier decrease of that type.
  // Zero seconds or fewer are over at once. A user event ignores both: its amount is the configured
  // one for the present SNR and sensibility, and it lasts until ResumeDelta.
  void DecreaseDelta(DeltaType type, float value, int32_t seconds);
  void ResumeDelta(DeltaType type);

  // Answers the score that an utterance must exceed right now; FLT_MAX when the configuration has
  // no threshold for `params`, so that nothing passes. `appliedDecrease` is written only when the
  // answer comes from the sensibility's column.
  float GetThreshold(const ThresholdParams& params, DeltaType& appliedDecrease) const;

  ZunId GetZunId() const override;

 private:
  class ExpiryWorker;

  struct DeltaInfo {
    float value = 0.0F;
    int64_t expiry = 0;  // A second of the monotonic clock.
  };

  // Removes the decreases that have expired.
  void HandleTimeoutMsg();

  // The table of the present first-level state; nullptr when it has no rows.
  const ThresholdTable* FindTable(const ThresholdParams& params) const;

  // These two need mutex_ held.
  float GetUserEventDelta() const;
  float GetMaxDelta(DeltaType& type) const;

  const std::string threadName_;
  ZunId zunId_;
  CommonModelConfig config_;

  mutable std::mutex mutex_;
  float snrValue_ = 0.0F;
  int32_t sensibility_ = kDefaultSensibility;
  bool lowVolume_ = false;
  std::map<DeltaType, DeltaInfo> deltas_;

  std::unique_ptr<ExpiryWorker> expiryWorker_;
};

}  // namespace Tonmerk::Zun
