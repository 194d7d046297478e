#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "config/zun_types.h"

namespace Tonmerk::Zun {

// What a component or an algorithm is initialised with.
struct AlgorithmConfig {
  std::string text;          // The wake-up text served; "Default" for text-independent models.
  std::string modelDir;      // Holds the configuration file and the models shipped with the device.
  std::string dataDir;       // The engine's data directory, and so its ZunId.
  std::string textDirMap;    // The host's JSON map from wake-up phrase to directory.
  bool useSafeZone = false;  // Models and scoring live in the trusted application.
  uint32_t enrollNum = 0;    // How many utterances make one model.
  int32_t sensibility = 2;   // 1 to 3
  bool isTextIndependent = false;  // Read the configuration of "Default", whatever `text` is.
  bool nnetModelEncrypted = false;
  AlgType algType = ALG_TYPE_INVALID;
  int32_t runMode = 0;  // 1: no state machine, and networks load synchronously.
  // Called in a turn on the data directory where the component itself has changed the models
  // stored there, outside a commit or a learning; where empty, the change is counted on the
  // directory's hold all the same.
  std::function<void()> reportModelsChange;
};

}  // namespace Tonmerk::Zun
