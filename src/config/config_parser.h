#pragma once

#include <memory>
#include <optional>
#include <string>

#include "config/auto_learner_config.h"
#include "config/engine_config.h"
#include "config/model_config.h"

namespace Tonmerk::Zun {

class IParser;

// Finds the configuration file and answers records from it. Every request reads the file again and
// may come from any thread. One that cannot be answered (no file, no entry, a value of the wrong
// type) gives nothing; none throws.
class ConfigParser {
 public:
  // Looks in `configDir`, which ends with a slash, or in its folder for the region that the history
  // of `dataDir` names. An encrypted file is read through a plain copy in `dataDir`, made once.
  ConfigParser(const std::string& configDir, const std::string& dataDir);

  // Deletes the plain copies in `dataDir`, so that the next parser decrypts afresh.
  static void RemovePlainCopies(const std::string& dataDir);

  std::optional<EngineConfig> GetEngineConfig(const std::string& text) const;
  std::optional<SecondChanceConfig> GetSecondChanceConfig() const;
  std::optional<StateConfig> GetStateConfig() const;
  std::optional<CommonModelConfig> GetCommonModelConfig(AlgType type,
                                                        const std::string& text) const;
  std::optional<GmmModelConfig> GetGmmModelConfig(const std::string& text) const;
  std::optional<XvectorModelConfig> GetXvectorModelConfig(const std::string& text) const;
  std::optional<AutoLearnerConfig> GetAutoLearnerConfig(AlgType type,
                                                        const std::string& text) const;

 private:
  std::shared_ptr<const IParser> parser_;  // Never null.
  std::string fileName_;                   // Empty when there is no configuration file.
};

}  // namespace Tonmerk::Zun
