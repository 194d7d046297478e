#include "engine/engine_profile.h"

#include <json/value.h>

#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "config/zun_types.h"
#include "engine/engine_log.h"

namespace Tonmerk::Zun {
namespace {

std::string FilterInfoToString(const EngineConfig& config) {
  Json::Value info;
  info[Constants::FILTER_ENABLE] = config.filterEnable ? "true" : "false";
  info[Constants::FILTER_CUTOFF_FREQ] = config.filterCutoffFreq;
  return info.toStyledString();
}

}  // namespace

std::string EngineProfile::Query(const std::string& key) const {
  if (key == "zun_version") return config ? config->version : "";
  if (key == "alg_type") return config ? AlgTypeName(config->algType) : "";

  const auto history = HistoryInfoMgr::GetInst(dataDir);
  if (!history) return "";
  if (key == "zun_maintenance_info") return history->ReadSubRoot(Constants::PELMOR_ZUN_INFO);
  if (key == "autolearn_maintenance_info") {
    return history->ReadSubRoot(Constants::PELMOR_LEARN_INFO);
  }
  if (key == "filter_info") return FilterInfoToString(config.value_or(EngineConfig{}));
  ZUN_LOGW("Get parameter default info");
  return "";
}

}  // namespace Tonmerk::Zun
