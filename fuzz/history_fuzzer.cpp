// The input is a history file, and after its first NUL what another process then replaces it with.
// Whatever they hold, nothing throws and what is written afterwards can be read back.

#include <cstdlib>
#include <string_view>

#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "platform/log.h"
#include "support/files.h"

using namespace Tonmerk;
using namespace Tonmerk::Zun;
using namespace Tonmerk::Zun::Constants;

extern "C" int LLVMFuzzerTestOneInput(const char* data, size_t size) {
  Platform::SetLogLevel(Platform::LogLevel::kOff);
  const Testing::TempDir dir;
  const std::string file = dir.Path() + ZUN_DIR + HISTORY_FILE_NAME;
  const std::string_view input(data, size);
  // For "ab\0cd" the file first holds "ab", and "cd" replaces it before ReLoad. Without a NUL,
  // substr takes the whole input.
  const size_t nul = input.find('\0');
  Testing::WriteFile(file, input.substr(0, nul));
  {
    // Lives in an inner block so that this handle is gone before ReleaseSelf.
    const auto history = HistoryInfoMgr::GetInst(dir.Path());
    history->ReadInt(ENROLL_TIME);
    history->ReadLong(UPDATA_MODEL_TIME);
    history->ReadStr(ENG_INFO, SET_AREA);
    history->ReadSubRoot(PELMOR_ZUN_INFO);
    history->ReadAlgStr(AUTOLEARN_INFO, ALG_TYPE_XVECTOR, LEARN_MODEL_PATH);
    history->InitZunInfo(ALG_TYPE_XVECTOR);
    history->InitAutoLearnInfo(ALG_TYPE_GMM);
    history->InitZunStateInfo();
    history->InitCaPath();
    history->ClearEnergy();
    history->DeletePcmFilterInfo(ALG_TYPE_XVECTOR, "filter_a");
    // A NUL at the very end gives an empty replacement; without one, ReLoad meets whatever the
    // calls above left.
    if (nul != std::string_view::npos) Testing::WriteFile(file, input.substr(nul + 1));
    history->ReLoad();
    // Comes after ReLoad, as this is the value that the check at the end expects.
    history->UpdateAlgNode(PELMOR_ZUN_INFO, ALG_TYPE_XVECTOR, {{SEN, "kept"}});
    if (!history->Flush()) std::abort();
  }
  // Otherwise the value could be answered from memory, which would not show that the flushed file
  // can be read.
  HistoryInfoMgr::ReleaseSelf(dir.Path());
  const std::string readBack =
      HistoryInfoMgr::GetInst(dir.Path())->ReadAlgStr(PELMOR_ZUN_INFO, ALG_TYPE_XVECTOR, SEN);
  if (readBack != "kept") std::abort();
  // The next input gets a directory of its own, so the instance for this one is let go.
  HistoryInfoMgr::ReleaseSelf(dir.Path());
  return 0;
}
