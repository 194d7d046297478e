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
  static const Testing::TempDir dir;
  Platform::SetLogLevel(Platform::LogLevel::kOff);
  const std::string configDir = dir / "config/";
  const std::string dataDir = dir / "data";
  Testing::WriteFile(configDir + fileName, content);

  const ConfigParser parser(configDir, dataDir);
  parser.GetEngineConfig("A");
  parser.GetSecondChanceConfig();
  parser.GetStateConfig();
  parser.GetGmmModelConfig("A");
  parser.GetXvectorModelConfig("A");
  parser.GetAutoLearnerConfig(ALG_TYPE_GMM, "A");

  ThresholdManager thresholds("FuzzThrThread");
  if (thresholds.Init(configDir, dataDir, "A", ALG_TYPE_GMM) != ERROR_CODE_SUCCESS) return;
  for (int32_t level = 0; level <= 4; ++level) {
    thresholds.SetSensibility(level);
    thresholds.SetSnrValue(static_cast<float>(level) * 8);
    thresholds.DecreaseDelta(ThresholdManager::DELTA_TYPE_USER_EVENT, 0, 0);
    ThresholdManager::DeltaType decrease{};
    thresholds.GetThreshold({Constants::LEARN_MODEL_NAME}, decrease);
  }
}

}  // namespace Tonmerk::Zun
