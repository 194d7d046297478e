#include "engine/data_dir.h"

#include <utility>

#include "backend/tee/i_zun_ca.h"
#include "config/constants.h"
#include "embedding/xvector/staged_enrollment.h"
#include "engine/engine_log.h"
#include "utils/file_util.h"
#include "utils/replace_file.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;
using Speech::Utils::FileUtil;

// In order of preference.
constexpr const char* kLegacyModels[] = {"/originalmodel/one.dat", "/one.dat"};

constexpr char kSpeakerChangeMark[] = "speaker_change";

}  // namespace

DataDir::DataDir(std::string path)
    : path_(std::move(path)), speakerChange_(path_ + ZUN_DIR + ENROLL_DIR + kSpeakerChangeMark) {}

bool DataDir::MakeZunDirs() const {
  const std::string root = path_ + ZUN_DIR;
  if (!FileUtil::CreateRecursiveDir(root + ENROLL_DIR + TMP_DIR + PCM_DIR) ||
      !FileUtil::CreateRecursiveDir(root + AUTOLEARN_DIR)) {
    return false;
  }
  FileUtil::DeleteAbandonedFiles(root);
  ZUN_LOGI("Make zun dirs ok");
  return true;
}

void DataDir::MigrateLegacyModel() const {
  const std::string dir = path_ + GHMM_ENROLL_MODEL_DIR;
  if (FileUtil::FileExist(dir + ENROLL_MODEL_NAME)) return;
  for (const char* legacy : kLegacyModels) {
    if (!FileUtil::FileExist(path_ + legacy)) continue;
    if (FileUtil::CheckAndCreateDir(dir)) {
      const bool moved = FileUtil::MoveFile(path_ + legacy, dir + ENROLL_MODEL_NAME);
      ZUN_LOGI("Replace model ret %{public}d", moved);
    } else {
      ZUN_LOGE("Create ghmm dir failed");
    }
    return;
  }
}

void DataDir::DeleteLegacyModels() const {
  for (const char* legacy : kLegacyModels) FileUtil::DeleteFile(path_ + legacy);
}

bool DataDir::DeleteLearningTree() const {
  const std::string tree = path_ + ZUN_DIR + AUTOLEARN_DIR;
  if (!FileUtil::DeleteIfPresent(tree)) return false;
  return Speech::Utils::SyncDirectory(path_ + ZUN_DIR);
}

bool DataDir::DeleteOtherScorersModels(AlgType active, bool inTa) const {
  // The fused scorer's two models are those of the other two.
  const bool gmmStays = active == ALG_TYPE_GMM || active == ALG_TYPE_GMM_XVECTOR;
  const bool xvectorStays = active == ALG_TYPE_XVECTOR || active == ALG_TYPE_GMM_XVECTOR;
  IZunCa* const zunCa = inTa ? ZunCaFactory::GetZunCa() : nullptr;
  if (inTa && zunCa == nullptr) return false;
  // A pair that the fused scorer left waiting would bring the previous speaker back.
  if ((!gmmStays || !xvectorStays) && !StagedEnrollment::Abandon(path_, zunCa)) return false;
  if (!inTa) {
    const auto remove = [this](bool stays, const char* dir) {
      return stays || FileUtil::DeleteIfPresent(path_ + dir + ENROLL_MODEL_NAME);
    };
    return remove(gmmStays, GHMM_ENROLL_MODEL_DIR) &&
           remove(xvectorStays, IVECTOR_ENROLL_MODEL_DIR);
  }
  const auto remove = [zunCa](AlgType type, ModelType modelType, const std::string& name) {
    return zunCa->RemoveTAModel(name, {.algType = type, .modelType = modelType}) ==
               ERROR_CODE_SUCCESS ||
           zunCa->IsAbsent(name, type, modelType);
  };
  // The application keeps the GMM learned as well: the GMM scorer removes it itself.
  const bool gmmGone = gmmStays || (remove(ALG_TYPE_GMM, MODEL_TYPE_ENROLL,
                                           std::string(SEC_GHMM_ENROLL_DIR) + ENROLL_MODEL_NAME) &&
                                    remove(ALG_TYPE_GMM, MODEL_TYPE_LEARN,
                                           std::string(SEC_GHMM_LEARN_DIR) + LEARN_MODEL_NAME));
  return gmmGone && (xvectorStays || remove(ALG_TYPE_XVECTOR, MODEL_TYPE_ENROLL,
                                            std::string(SEC_IV_ENROLL_DIR) + ENROLL_MODEL_NAME));
}

bool DataDir::MarkSpeakerChange() const { return speakerChange_.Set(); }

bool DataDir::IsSpeakerChangeMarked() const { return speakerChange_.IsSet(); }

void DataDir::UnmarkSpeakerChange() const { speakerChange_.Clear(); }

}  // namespace Tonmerk::Zun
