/*
 * Writes the input under the given name into a temporary config directory, then has it read along
 * two paths: by a ConfigParser queried directly, and by a ThresholdManager set up for one
 * algorithm type after the other. Results are dropped, so an input can fail only by what happens
 * inside the calls.
 */
#pragma once

#include <string>
#include <string_view>

#include "config/config_parser.h"
#include "config/constants.h"
#include "config/threshold_manager.h"
#include "platform/log.h"
#include "support/files.h"

namespace Tonmerk::Zun {

// Asks for every record of a configuration file, and for thresholds out of its tables.
inline void FuzzConfigFile(const char* fileName, std::string_view content) {
  // Static, so the directory is made once per process and not for each input.
  static const Testing::TempDir dir;
  Platform::SetLogLevel(Platform::LogLevel::kOff);
  const std::string configDir = dir / "config/";
  const std::string dataDir = dir / "data";
  Testing::WriteFile(configDir + fileName, content);

  const ConfigParser parser(configDir, dataDir);
  parser.GetSecondChanceConfig();
  parser.GetStateConfig();
  for (const char* text : {"A", Constants::DEFAULT_TEXT, ""}) {
    parser.GetEngineConfig(text);
    parser.GetGmmModelConfig(text);
    parser.GetXvectorModelConfig(text);
    // The bound is inclusive, so ALG_TYPE_INVALID itself is asked for too.
    for (int32_t type = ALG_TYPE_GMM; type <= ALG_TYPE_INVALID; ++type) {
      parser.GetCommonModelConfig(static_cast<AlgType>(type), text);
      parser.GetAutoLearnerConfig(static_cast<AlgType>(type), text);
    }
  }

  for (const AlgType type : {ALG_TYPE_GMM, ALG_TYPE_XVECTOR}) {
    ThresholdManager thresholds("FuzzThrThread");
    // Content that Init refuses ends the work for this type only; the next still gets its turn.
    if (thresholds.Init(configDir, dataDir, "A", type) != ERROR_CODE_SUCCESS) continue;
    for (int32_t level = 0; level <= 4; ++level) {
      // Over levels 0 to 4, l1State runs 0, 1, 0, 1, 0 and the SNR 0, 8, 16, 24, 32, with low
      // volume only at the last.
      thresholds.UpdateState(thresholds.GetZunId(), {}, {.l1State = level % 2});
      thresholds.SetSensibility(level);
      thresholds.SetSnrValue(static_cast<float>(level) * 8);
      thresholds.SetLowVolume(level == 4);
      thresholds.DecreaseDelta(ThresholdManager::DELTA_TYPE_USER_EVENT, 0, 0);
      for (const char* model : {Constants::ENROLL_MODEL_NAME, Constants::LEARN_MODEL_NAME}) {
        for (const GenderType gender : {GENDER_TYPE_MALE, GENDER_TYPE_FEMALE}) {
          ThresholdManager::DeltaType decrease{};
          thresholds.GetThreshold({model, gender}, decrease);
        }
      }
    }
  }
}

}  // namespace Tonmerk::Zun
