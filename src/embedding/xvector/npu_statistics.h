// How the embedding network fared, as the history tells it to the maintenance report and to the
// fused scorer. All embedding scorers write under the x-vector's node. Any thread.
#pragma once

#include "backend/npu/computer_config.h"

namespace Tonmerk::Zun {

class HistoryInfoMgr;

// Counts one run or load, which may have ended long after its caller gave up.
void WriteNpuComputeResultInfo(HistoryInfoMgr& history,
                               const Speech::Utils::NnetComputeRstInfo& result);

// Records what a verification was told by the network computer.
void WriteNpuComputeAsyncRet(HistoryInfoMgr& history, Speech::Utils::NnetComputeStatus status);

// Whether the last status so recorded is a failure.
bool LastNpuComputeFailed(const HistoryInfoMgr& history);

}  // namespace Tonmerk::Zun
