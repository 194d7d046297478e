#include "embedding/xvector/ta_model_lists.h"

#include "backend/tee/i_zun_ca.h"
#include "backend/tee/ta_read_back.h"
#include "config/constants.h"
#include "config/history_info_mgr.h"

namespace Tonmerk::Zun {
namespace {

constexpr const char* kListKeys[] = {Constants::TEMPLATE_MODEL_PATH, Constants::LEARN_MODEL_PATH,
                                     Constants::HIGH_ALG_MODEL_PATH, Constants::HIGH_ASR_MODEL_PATH,
                                     Constants::TEMPLATE_CACHE_MODEL_PATH};

constexpr ModelCommInfo kLearnedXvectors{.algType = ALG_TYPE_XVECTOR, .modelType = 2};

}  // namespace

std::string ReadTaModelList(const HistoryInfoMgr& history, const char* key) {
  std::string list = history.ReadAlgStr(Constants::AUTOLEARN_INFO, ALG_TYPE_XVECTOR, key);
  if (list == Constants::NOT_MEASURED) list.clear();
  return list;
}

bool RemoveTaModelList(IZunCa& zunCa, const std::string& list) {
  const size_t start = list.find_first_not_of(kTaListSeparator);
  if (start == std::string::npos) return true;
  const std::string names = list.substr(start);
  // Only whether any of them is still held matters, not what it holds.
  return IsRemoved(zunCa.RemoveTAModel(names, kLearnedXvectors) == ERROR_CODE_SUCCESS,
                   [&] { return ReadXvector(zunCa, names, 0); });
}

bool RemoveAllTaModelLists(IZunCa& zunCa, HistoryInfoMgr& history) {
  std::string all;
  for (const char* key : kListKeys) all += ReadTaModelList(history, key);
  if (all.empty()) return true;
  // The averaged model alone is listed only once it is saved, since a list that names it has the
  // application score it in place of the enrolment. A crash may have come in between.
  if (ReadTaModelList(history, Constants::LEARN_MODEL_PATH).empty() &&
      zunCa.CheckFileExist(Constants::SEC_IV_LEARN_MODEL_FILE, ALG_TYPE_XVECTOR,
                           MODEL_TYPE_LEARN)) {
    all += std::string(kTaListSeparator) + Constants::SEC_IV_LEARN_MODEL_FILE;
  }
  if (!RemoveTaModelList(zunCa, all)) return false;

  history.EditAlgNode(Constants::AUTOLEARN_INFO, ALG_TYPE_XVECTOR, [](Json::Value& node) {
    for (const char* key : kListKeys) node[key] = Constants::NOT_MEASURED;
  });
  history.Flush();
  return true;
}

}  // namespace Tonmerk::Zun
