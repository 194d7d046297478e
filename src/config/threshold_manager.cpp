#include "config/threshold_manager.h"

#include <algorithm>
#include <cfloat>

#include "config/config_parser.h"
#include "config/constants.h"
#include "platform/log.h"
#include "utils/new_timer.h"
#include "utils/time_util.h"
#include "zun/msg_handle_thread.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::Message;
using Speech::Utils::TimeUtil;

constexpr char kLogTag[] = "ZUN ThresholdManager";

constexpr int32_t kTimerId = 0xFFFF;
// The expiry of a decrease that only ResumeDelta ends. The timer counts seconds in 32 bits.
constexpr int64_t kNever = INT32_MAX;

// The row of the first band whose limit lies above `snr`; the last row if the table has no such.
const std::vector<float>& GetThresholdsBySnr(const ThresholdTable& table,
                                             const std::vector<float>& limits, float snr) {
  const auto limit = std::ranges::find_if(limits, [snr](float value) { return snr < value; });
  const auto band = static_cast<size_t>(limit - limits.begin());
  return limit != limits.end() && band < table.size() ? table[band] : table.back();
}

bool HasColumn(const std::vector<float>& row, int32_t sensibility) {
  return sensibility >= 1 && static_cast<size_t>(sensibility) <= row.size();
}

}  // namespace

// The manager's thread and the timer that wakes it whenever a decrease is due to end.
class ThresholdManager::ExpiryWorker final : public Speech::Utils::MsgHandleThread {
 public:
  ExpiryWorker(ThresholdManager& manager, const char* timerName)
      : MsgHandleThread(manager.threadName_),
        manager_(manager),
        timer_(timerName, this, kTimerId) {}
  ~ExpiryWorker() override { Stop(); }

  bool StartBoth() { return timer_.IsRunning() && Start(); }
  bool WakeAt(int64_t second) { return timer_.SetTime({.tv_sec = second}); }

 private:
  bool HandleMsg(Message& msg) override {
    if (msg.msgId == NEW_TIMER_MSG_TIMEOUT) manager_.HandleTimeoutMsg();
    return false;
  }

  ThresholdManager& manager_;
  NewTimer timer_;
};

ThresholdManager::ThresholdManager(std::string threadName) : threadName_(std::move(threadName)) {}

ThresholdManager::~ThresholdManager() {
  expiryWorker_.reset();
  ZUN_LOGI("Threshold manager deconstruct");
}

ErrorCode ThresholdManager::Init(const std::string& configDir, const std::string& dataDir,
                                 const std::string& text, AlgType algType) {
  ZUN_LOGI("Init");
  std::optional<CommonModelConfig> config =
      ConfigParser(configDir, dataDir).GetCommonModelConfig(algType, text);
  if (!config) {
    ZUN_LOGE("Parse common model config failed");
    return ERROR_CODE_CONFIG_INVALID;
  }
  config_ = std::move(*config);
  zunId_ = ZunId(dataDir);
  for (const char* modelName : {Constants::ENROLL_MODEL_NAME, Constants::LEARN_MODEL_NAME}) {
    // The legacy format has no female tables.
    config_.modelThresholds.try_emplace({modelName, GENDER_TYPE_FEMALE});
  }

  const char* timerName = algType == ALG_TYPE_GMM ? "GmmTimerThread" : "XrTimerThread";
  expiryWorker_.reset(new (std::nothrow) ExpiryWorker(*this, timerName));
  // Without either thread, a decrease would never end.
  if (!expiryWorker_ || !expiryWorker_->StartBoth()) {
    expiryWorker_.reset();
    ZUN_LOGE("Init failed, memory exhausted");
    return ERROR_CODE_NO_MEMORY;
  }
  ZUN_LOGI("Init ok");
  return ERROR_CODE_SUCCESS;
}

void ThresholdManager::SetSnrValue(float snr) {
  const std::scoped_lock lock(mutex_);
  snrValue_ = snr;
}

void ThresholdManager::SetLowVolume(bool lowVolume) {
  const std::scoped_lock lock(mutex_);
  lowVolume_ = lowVolume;
}

void ThresholdManager::SetSensibility(int32_t level) {
  const ThresholdTable* table = FindTable({Constants::ENROLL_MODEL_NAME, GENDER_TYPE_MALE});
  if (table == nullptr || level > std::ssize(table->front())) {
    ZUN_LOGW("set sensibility %{public}d failed", level);
    return;
  }
  const std::scoped_lock lock(mutex_);
  sensibility_ = level;
}

void ThresholdManager::DecreaseDelta(DeltaType type, float value, int32_t seconds) {
  if (!expiryWorker_) return;
  const std::scoped_lock lock(mutex_);
  if (type == DELTA_TYPE_USER_EVENT) {
    deltas_[type] = {GetUserEventDelta(), kNever};
    return;
  }
  const int64_t expiry = std::min<int64_t>(TimeUtil::GetTime().tv_sec + seconds, kNever);
  // Better no decrease than one that nothing would end.
  if (expiry != kNever && !expiryWorker_->WakeAt(expiry)) return;
  deltas_[type] = {value, expiry};
}

void ThresholdManager::ResumeDelta(DeltaType type) {
  const std::scoped_lock lock(mutex_);
  deltas_.erase(type);
}

// Goes by the clock, not by the timer's message: that may be for a decrease since replaced.
void ThresholdManager::HandleTimeoutMsg() {
  const int64_t now = TimeUtil::GetTime().tv_sec;
  const std::scoped_lock lock(mutex_);
  std::erase_if(deltas_, [now](const auto& delta) { return delta.second.expiry <= now; });
}

float ThresholdManager::GetThreshold(const ThresholdParams& params,
                                     DeltaType& appliedDecrease) const {
  const ThresholdTable* table = FindTable(params);
  const std::scoped_lock lock(mutex_);
  if (lowVolume_ && config_.lowVolumeThres != FLT_MAX) return config_.lowVolumeThres;
  if (!config_.modelThresholds.contains(params)) {
    ZUN_LOGI("threshold is %{public}f", FLT_MAX);
    return FLT_MAX;
  }
  if (table == nullptr) {
    ZUN_LOGW("invalid thresholds");
    return FLT_MAX;
  }
  const std::vector<float>& row = GetThresholdsBySnr(*table, config_.snrThreshold, snrValue_);
  if (row.empty()) {
    ZUN_LOGE("no valid threshold");
    return FLT_MAX;
  }

  float threshold = row.front();
  if (sensibility_ <= kHighestSensibility && HasColumn(row, sensibility_)) {
    threshold = row[sensibility_ - 1] - GetMaxDelta(appliedDecrease);
  } else {
    ZUN_LOGW("invalid sensibility, get threshold failed");
  }
  ZUN_LOGI("threshold is %{public}f", threshold);
  return threshold;
}

ZunId ThresholdManager::GetZunId() const { return zunId_; }

const ThresholdTable* ThresholdManager::FindTable(const ThresholdParams& params) const {
  const auto tables = config_.modelThresholds.find(params);
  if (tables == config_.modelThresholds.end()) return nullptr;
  const auto table = tables->second.find(CurrentState().l1State);
  return table == tables->second.end() || table->second.empty() ? nullptr : &table->second;
}

float ThresholdManager::GetUserEventDelta() const {
  if (config_.userEventDelta.empty()) return 0.0F;
  const std::vector<float>& row =
      GetThresholdsBySnr(config_.userEventDelta, config_.snrThreshold, snrValue_);
  if (row.empty()) return 0.0F;
  const float delta = HasColumn(row, sensibility_) ? row[sensibility_ - 1] : row.back();
  ZUN_LOGI("Time event delta %{public}f", delta);
  return delta;
}

// Of equal decreases, the one that lasts longer names the type.
float ThresholdManager::GetMaxDelta(DeltaType& type) const {
  DeltaInfo largest;
  type = DELTA_TYPE_NONE;
  for (const auto& [deltaType, delta] : deltas_) {
    if (delta.value > largest.value ||
        (delta.value == largest.value && delta.expiry >= largest.expiry)) {
      largest = delta;
      type = deltaType;
    }
  }
  return largest.value;
}

}  // namespace Tonmerk::Zun
