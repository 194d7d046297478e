#include "engine/data_dir.h"

#include "config/constants.h"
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

bool DataDir::MarkSpeakerChange() const {
  return Speech::Utils::ReplaceFile(MarkPath(), "", Speech::Utils::Durability::kSynced);
}

bool DataDir::IsSpeakerChangeMarked() const { return FileUtil::FileExist(MarkPath()); }

void DataDir::UnmarkSpeakerChange() const { FileUtil::DeleteFile(MarkPath()); }

std::string DataDir::MarkPath() const { return path_ + ZUN_DIR + ENROLL_DIR + kSpeakerChangeMark; }

}  // namespace Tonmerk::Zun
