// The input is a user registry. Whatever it holds, nothing throws; one that cannot be read is
// refused and left as it was, and in one that can, a model registered afterwards is still there
// after a restart.

#include <cstdlib>
#include <string>

#include "config/constants.h"
#include "config/zun_models_info_mgr.h"
#include "platform/log.h"
#include "support/files.h"

using namespace Tonmerk;
using namespace Tonmerk::Zun;

extern "C" int LLVMFuzzerTestOneInput(const char* data, size_t size) {
  Platform::SetLogLevel(Platform::LogLevel::kOff);
  const Testing::TempDir dir;
  const std::string file = dir.Path() + Constants::ZUN_DIR + Constants::MODELS_INFO_FILE_NAME;
  Testing::WriteFile(file, {data, size});
  const auto registry = [&dir] { return ZunModelsInfoMgr::GetInst(dir.Path()); };
  if (registry() == nullptr) {
    if (Testing::ReadFile(file) != std::string(data, size)) std::abort();
    return 0;
  }

  registry()->GetModelsInfo();
  registry()->RemoveUserNode("b", 2);
  for (const char* text : {"A", Constants::DEFAULT_TEXT}) {
    registry()->RemoveOneModel("a", 1, text, "m", MODEL_TYPE_ENROLL);
    registry()->SetLearnModelCnt("a", 1, text, registry()->GetLearnModelCnt("a", 1, text) + 1);
    registry()->RemoveAllLearnModels("a", 1, text);
    registry()->AddUserNode("a", 1);
    if (!registry()->AddOneModel("a", 1, "new", text, MODEL_TYPE_ENROLL)) std::abort();
    if (!registry()->Flush()) std::abort();

    ZunModelsInfoMgr::ReleaseSelf(dir.Path());
    const auto names = registry()->GetModelNameList("a", 1, text, MODEL_TYPE_ENROLL);
    if (names.empty() || names.back() != "new") std::abort();
  }
  ZunModelsInfoMgr::ReleaseSelf(dir.Path());
  return 0;
}
