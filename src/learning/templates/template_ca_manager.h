#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "learning/templates/i_template_manager.h"

namespace Tonmerk::Zun {

class IZunCa;

// Keeps the sets in the trusted application, and their lists in the history. Those lists are all
// that is known of the models, so a name leaves its list only once the model is gone: a removal
// that failed is tried again at the next occasion.
class TemplateCAManager final : public ITemplateManager {
 public:
  explicit TemplateCAManager(std::shared_ptr<ZunStateManager> stateManager);

 private:
  ErrorCode InitStorage() override;
  ErrorCode PushModel(IModel& model, LearnModelType learnType, uint32_t capacity) override;
  std::string NewestTemplateName() override;
  std::optional<ModelList> LoadCacheModels() override;
  void DeleteCacheModel() override;

  // Removes the oldest models of the list under `key` until at most `count` are left.
  bool TrimList(const char* key, uint32_t count);
  void DropAbsentModels(const char* key);
  bool WriteList(const char* key, const std::string& list);

  IZunCa* zunCa_ = nullptr;
};

}  // namespace Tonmerk::Zun
