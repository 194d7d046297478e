#include "embedding/xvector/i_strategy_type_alg.h"

#include "config/history_info_mgr.h"
#include "embedding/xvector/ta_model_lists.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN IStrategyTypeAlg";

}  // namespace

float GetAverageScore(std::span<const float> scores) {
  if (scores.empty()) return kNoAverage;
  float sum = 0.0F;
  for (const float score : scores) sum += score;
  return sum / static_cast<float>(scores.size());
}

ErrorCode IStrategyTypeAlg::Init(const AutoLearnerConfig& config, const std::string& dataDir) {
  autoLearnerConfig_ = config;
  zunId_ = ZunId(dataDir);
  historyInfo_ = HistoryInfoMgr::GetInst(dataDir);
  if (!historyInfo_) {
    ZUN_LOGE("history info is nullptr");
    return ERROR_CODE_FAILED;
  }
  return ERROR_CODE_SUCCESS;
}

std::string IStrategyTypeAlg::ReadModelPath(const char* key) const {
  return historyInfo_ ? ReadTaModelList(*historyInfo_, key) : std::string();
}

}  // namespace Tonmerk::Zun
