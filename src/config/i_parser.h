#pragma once

#include <optional>
#include <string>
#include <utility>

#include "config/auto_learner_config.h"
#include "config/engine_config.h"
#include "config/model_config.h"

namespace Tonmerk::Zun {

// Reads records from a plain configuration file of one format. An operation answers nothing when
// the file cannot be read or has no such record, and may throw on a value of the wrong type.
class IParser {
 public:
  explicit IParser(std::string filePath) : filePath_(std::move(filePath)) {}
  virtual ~IParser() = default;

  virtual std::optional<EngineConfig> ParseEngineConfig(const std::string& text) const = 0;
  virtual std::optional<SecondChanceConfig> ParseSecondChanceConfig() const { return {}; }
  virtual std::optional<StateConfig> ParseStateConfig() const = 0;
  virtual std::optional<CommonModelConfig> ParseCommModelConfig(AlgType type,
                                                                const std::string& text) const = 0;
  virtual std::optional<GmmModelConfig> ParseGmmModelConfig(const std::string& text) const = 0;
  virtual std::optional<XvectorModelConfig> ParseXvectorModelConfig(
      const std::string& /*text*/) const {
    return {};
  }
  virtual std::optional<AutoLearnerConfig> ParseAutoLearnerConfig(
      AlgType type, const std::string& text) const = 0;

 protected:
  const std::string& FilePath() const { return filePath_; }

 private:
  const std::string filePath_;
};

}  // namespace Tonmerk::Zun
