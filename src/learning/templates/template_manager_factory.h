#pragma once

#include <memory>

#include "learning/templates/i_template_manager.h"

namespace Tonmerk::Zun {

class TemplateManagerFactory {
 public:
  // A manager of models in the trusted application or in files, not yet initialised. Null when
  // memory ran out.
  static std::shared_ptr<ITemplateManager> CreateTemplateManager(
      bool inSafeZone, const std::shared_ptr<ZunStateManager>& stateManager);
};

}  // namespace Tonmerk::Zun
