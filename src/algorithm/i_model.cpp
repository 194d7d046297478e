#include "algorithm/i_model.h"

namespace Tonmerk::Zun {

TaSaveVerdict IModel::SaveConfirmed(const std::string& path, ErrorCode* answer) {
  ErrorCode result = Save(path);
  const auto saveAgain = [&] {
    result = Save(path);
    return result == ERROR_CODE_SUCCESS;
  };
  TaSaveVerdict verdict = TaSaveVerdict::kUndone;
  if (isInTa) {
    verdict =
        JudgeSaveOrSendAgain(result == ERROR_CODE_SUCCESS, saveAgain, [&] { return IsHeld(path); });
  } else if (result == ERROR_CODE_SUCCESS) {
    verdict = TaSaveVerdict::kDone;
  }
  if (answer != nullptr) *answer = result;
  return verdict;
}

std::string IModel::GetModelName(const std::string& path) const {
  if (!path.empty()) return path;
  // The trusted application finds an r-vector by its name and its user, not by a directory.
  if (isInTa && (algType == ALG_TYPE_RVECTOR || algType == ALG_TYPE_RVECTOR_MS)) return name;
  if (directory.empty() || name.empty()) return {};
  return directory + "/" + name;
}

}  // namespace Tonmerk::Zun
