#include "learning/templates/template_manager_factory.h"

#include "learning/templates/template_ca_manager.h"
#include "learning/templates/template_manager.h"
#include "platform/log.h"
#include "utils/make_shared.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN TemplateManagerFactory";

}  // namespace

std::shared_ptr<ITemplateManager> TemplateManagerFactory::CreateTemplateManager(
    bool inSafeZone, const std::shared_ptr<ZunStateManager>& stateManager) {
  std::shared_ptr<ITemplateManager> manager;
  if (inSafeZone) {
    manager = MakeSharedNoThrow<TemplateCAManager>(stateManager);
  } else {
    manager = MakeSharedNoThrow<TemplateManager>(stateManager);
  }
  if (manager) {
    ZUN_LOGI("create template manager success");
  } else {
    ZUN_LOGE("create template manager failed");
  }
  return manager;
}

}  // namespace Tonmerk::Zun
