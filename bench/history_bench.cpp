// The history's share of one x-vector verification: a reload and nine groups of statistics.
#include <string>

#include <benchmark/benchmark.h>

#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "support/files.h"

namespace Tonmerk::Zun {
namespace {

void HistoryRequest(benchmark::State& state, bool batched) {
  const Testing::TempDir dataDir;
  Testing::WriteFile(dataDir.Path() + Constants::ZUN_DIR + Constants::HISTORY_FILE_NAME, "{}");
  const std::shared_ptr<HistoryInfoMgr> history = HistoryInfoMgr::GetInst(dataDir.Path());
  history->InitZunStateInfo();
  history->InitZunInfo(ALG_TYPE_GMM);
  history->InitZunInfo(ALG_TYPE_XVECTOR);
  history->InitAutoLearnInfo(ALG_TYPE_XVECTOR);

  int count = 0;
  for (auto _ : state) {
    // Lives for one iteration, so whatever its destructor does is timed with the nine updates. The
    // unbatched run passes null instead of the history.
    const HistoryInfoMgr::WriteBatch batch(batched ? history : nullptr);
    history->ReLoad();
    for (int i = 0; i < 9; ++i) {
      // The count runs on across iterations, 1 to 9, then 10 to 18, so no update repeats the value
      // before it.
      history->UpdateAlgNode(Constants::PELMOR_ZUN_INFO, ALG_TYPE_XVECTOR,
                             {{Constants::NPU_NORMAL_TIMES, std::to_string(++count)}});
      history->Flush();
    }
  }
  // The same path as for GetInst. The local pointer still holds the manager here, and goes before
  // dataDir, which was declared first.
  HistoryInfoMgr::ReleaseSelf(dataDir.Path());
}
BENCHMARK_CAPTURE(HistoryRequest, batched, true)->Name("history_request");
BENCHMARK_CAPTURE(HistoryRequest, unbatched, false)->Name("history_request_unbatched");

}  // namespace
}  // namespace Tonmerk::Zun
