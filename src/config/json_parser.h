#pragma once

#include <optional>
#include <string>

#include <json/forwards.h>

#include "config/i_parser.h"

namespace Tonmerk::Zun {

// The JSON format. Its code is split by section: json_parser_engine.cpp, json_parser_model.cpp and
// json_parser_learner.cpp.
class JsonParser final : public IParser {
 public:
  using IParser::IParser;

  std::optional<EngineConfig> ParseEngineConfig(const std::string& text) const override;
  std::optional<SecondChanceConfig> ParseSecondChanceConfig() const override;
  std::optional<StateConfig> ParseStateConfig() const override;
  std::optional<CommonModelConfig> ParseCommModelConfig(AlgType type,
                                                        const std::string& text) const override;
  std::optional<GmmModelConfig> ParseGmmModelConfig(const std::string& text) const override;
  std::optional<XvectorModelConfig> ParseXvectorModelConfig(const std::string& text) const override;
  std::optional<AutoLearnerConfig> ParseAutoLearnerConfig(AlgType type,
                                                          const std::string& text) const override;

 private:
  std::optional<Json::Value> ReadRoot() const;

  // The entry of "ModelConfig" that serves `text`.
  std::optional<Json::Value> ReadModelEntry(AlgType type, const std::string& text) const;

  // The member of `sections` that configures `type`, or nullptr.
  static const Json::Value* FindSection(const Json::Value& sections, AlgType type);
};

}  // namespace Tonmerk::Zun
