/*
 * Loads and saves gmmInfo in GmmFile's format, under the name that GetModelName derives from the
 * path. Save encodes the whole mixture in memory and passes it to a FileReplacer, whose Commit
 * decides the outcome.
 */
#include "algorithm/gmm/gmm_model.h"

#include "algorithm/gmm/gmm_file.h"
#include "platform/log.h"
#include "utils/replace_file.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN GhmmModel";

}  // namespace

ErrorCode GmmModel::Load(const std::string& path) {
  const std::string fileName = GetModelName(path);
  if (fileName.empty()) {
    ZUN_LOGE("Model name is empty");
    return ERROR_CODE_FAILED;
  }
  // A failed read also drops the mixture held before.
  gmmInfo = GmmFile::Read(fileName);
  return gmmInfo ? ERROR_CODE_SUCCESS : ERROR_CODE_FAILED;
}

ErrorCode GmmModel::Save(const std::string& path) {
  const std::string fileName = GetModelName(path);
  if (fileName.empty()) {
    ZUN_LOGE("Model name is empty");
    return ERROR_CODE_FAILED;
  }
  // Tested before the replacer is opened, so a refused mixture never reaches it.
  if (!gmmInfo || !gmmInfo->IsValid()) {
    ZUN_LOGE("Gmm info is invalid");
    return ERROR_CODE_FAILED;
  }
  Speech::Utils::FileReplacer file(fileName);
  if (!file.IsOpen()) {
    ZUN_LOGE("Open file failed");
    return ERROR_CODE_FAILED;
  }
  const std::string bytes = GmmFile::Encode(*gmmInfo);
  file.Write(bytes.data(), bytes.size());
  return file.Commit(Speech::Utils::Durability::kSynced) ? ERROR_CODE_SUCCESS : ERROR_CODE_FAILED;
}

}  // namespace Tonmerk::Zun
