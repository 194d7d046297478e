#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "learning/templates/i_template_manager.h"

namespace Tonmerk::Zun {

// Keeps each set as a directory of model files.
class TemplateManager final : public ITemplateManager {
 public:
  explicit TemplateManager(std::shared_ptr<ZunStateManager> stateManager);

 private:
  ErrorCode PushModel(IModel& model, LearnModelType learnType, uint32_t capacity) override;
  std::string NewestTemplateName() override;
  std::optional<ModelList> LoadCacheModels() override;
  void DeleteCacheModel() override;

  std::string DirOf(LearnModelType learnType) const;
};

}  // namespace Tonmerk::Zun
