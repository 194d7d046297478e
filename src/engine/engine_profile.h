#pragma once

#include <optional>
#include <string>

#include "config/engine_config.h"

namespace Tonmerk::Zun {

// Whether the scorer tells several users apart, where the others know one speaker.
inline bool HasUsers(AlgType type) {
  return type == ALG_TYPE_RVECTOR || type == ALG_TYPE_RVECTOR_MS;
}

// Whether the scorer keeps a table of thresholds for each phrase, made when an update names it.
inline bool HasPhraseThresholds(AlgType type) { return type == ALG_TYPE_RVECTOR; }

// What the last Init found out, which is all that the host's threads need to know of an engine. It
// outlasts Release.
struct EngineProfile {
  // The answer to IZunEngine::GetParameter.
  std::string Query(const std::string& key) const;

  std::string dataDir;
  std::optional<EngineConfig> config;
};

}  // namespace Tonmerk::Zun
