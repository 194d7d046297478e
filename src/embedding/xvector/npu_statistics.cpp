#include "embedding/xvector/npu_statistics.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "config/json_access.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;
using Speech::Utils::NNET_COMPUTE_STATUS_OK;
using Speech::Utils::NNET_COMPUTE_STATUS_TIMEOUT;

constexpr char kLogTag[] = "ZUN IvectorImplement";

// 0 for what is no number, such as a statistic that has not been measured.
int32_t NumberOf(const std::string& text) {
  int32_t number = 0;
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

int32_t Increment(Json::Value& node, const char* key) {
  int32_t count = NumberOf(TextOf(node[key]));
  if (count < std::numeric_limits<int32_t>::max()) ++count;
  node[key] = std::to_string(count);
  return count;
}

}  // namespace

void WriteNpuComputeResultInfo(HistoryInfoMgr& history,
                               const Speech::Utils::NnetComputeRstInfo& result) {
  const bool succeeded = result.status == NNET_COMPUTE_STATUS_OK;
  const bool timedOut = result.status == NNET_COMPUTE_STATUS_TIMEOUT;
  int32_t syncCount = 0;
  int32_t count = 0;
  history.InitZunInfo(ALG_TYPE_XVECTOR);
  history.EditAlgNode(PELMOR_ZUN_INFO, ALG_TYPE_XVECTOR, [&](Json::Value& node) {
    node[NPU_SYNC_RET] = std::to_string(result.ret);
    if (timedOut) node[NPU_SYNC_RUN_TIME_OUT] = std::to_string(result.elapsedMs);
    if (succeeded || timedOut) {
      syncCount = Increment(node, succeeded ? NPU_SYNC_NORMAL_TIMES : NPU_SYNC_ERROR_TIMES);
    }
    count = Increment(node, succeeded ? NPU_NORMAL_TIMES : NPU_ERROR_TIMES);
  });
  history.Flush();

  const char* outcome = succeeded ? "normal" : "exception";
  if (succeeded || timedOut) {
    ZUN_LOGI("npu run synchronous %{public}s num is %{public}d", outcome, syncCount);
  }
  ZUN_LOGI("npu compute asynchronous %{public}s num is %{public}d", outcome, count);
}

void WriteNpuComputeAsyncRet(HistoryInfoMgr& history, Speech::Utils::NnetComputeStatus status) {
  history.UpdateAlgNode(PELMOR_ZUN_INFO, ALG_TYPE_XVECTOR,
                        {{NPU_COMPUTE_RESULT, std::to_string(status)}});
  history.Flush();
}

bool LastNpuComputeFailed(const HistoryInfoMgr& history) {
  return NumberOf(history.ReadAlgStr(PELMOR_ZUN_INFO, ALG_TYPE_XVECTOR, NPU_COMPUTE_RESULT)) !=
         NNET_COMPUTE_STATUS_OK;
}

}  // namespace Tonmerk::Zun
