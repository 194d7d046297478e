#pragma once

#include <optional>
#include <string>

#include "config/i_parser.h"

namespace Tonmerk::Zun {

// The legacy line format, which knows only the GMM scorer.
class TxtParser final : public IParser {
 public:
  using IParser::IParser;

  std::optional<EngineConfig> ParseEngineConfig(const std::string& text) const override;
  std::optional<StateConfig> ParseStateConfig() const override { return StateConfig(); }
  std::optional<CommonModelConfig> ParseCommModelConfig(AlgType type,
                                                        const std::string& text) const override;
  std::optional<GmmModelConfig> ParseGmmModelConfig(const std::string& text) const override;
  std::optional<AutoLearnerConfig> ParseAutoLearnerConfig(AlgType type,
                                                          const std::string& text) const override;
};

}  // namespace Tonmerk::Zun
