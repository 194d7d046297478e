// The x-vector learner's directories and backups, and learning again from those.
#include <algorithm>
#include <iterator>

#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "config/json_access.h"
#include "learning/xvector_learner.h"
#include "platform/log.h"
#include "utils/file_util.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;
using Speech::Utils::FileUtil;

constexpr char kLogTag[] = "ZUN IvectorLearner";
constexpr char kXvectorNode[] = "AlgType_1";

std::string FilterKeyOf(const std::string& path) {
  return FILTER_PREFIX + FileUtil::GetDirAndFileName(path).second;
}

// Null, with a warning, while no recording has a record.
Json::Value ReadFilterRecords(const HistoryInfoMgr& history) {
  Json::Value records = history.ReadNodeKey(FILTER_INFO, kXvectorNode);
  if (records.isNull()) ZUN_LOGW("no filter info");
  return records;
}

}  // namespace

ErrorCode XvectorLearner::MakeLearnerDir() {
  if (ILearner::MakeLearnerDir() != ERROR_CODE_SUCCESS) return ERROR_CODE_FAILED;
  const TrainPcmPathInfo& pcm = trainPcmPathInfo_;
  const std::string templateDir = learnerDir_ + TEMPLATE_DIR;
  const std::string cacheDir = learnerDir_ + CACHE_DIR;
  const ErrorCode result = MakeDirs({templateDir, cacheDir, cacheDir + TEMPLATE_DIR,
                                     pcm.cacheTrainHighDir, pcm.cacheTrainLowDir});
  if (result != ERROR_CODE_SUCCESS || !IsNss()) return result;
  return MakeDirs({templateDir + HIGH_ALG_DIR, templateDir + HIGH_ASR_DIR, learnerDir_ + PCM_DIR,
                   pcm.pcmHighAlgDir, pcm.pcmHighAsrDir, highAlgBackups_.Dir(),
                   highAsrBackups_.Dir()});
}

// ---- Backing up ----

void XvectorLearner::BackupPcm(LearnModelType learnType) {
  if (!IsNss()) {
    ILearner::BackupPcm(learnType);
  } else if (learnType == LEARN_MODEL_TYPE_HIGH_ALG) {
    BackupAndClear(highAlgBackups_, {{trainPcmPathInfo_.pcmHighAlgDir, HIGH_ALG_DIR}}, learnType);
  } else {
    BackupAndClear(highAsrBackups_, {{trainPcmPathInfo_.pcmHighAsrDir, HIGH_ASR_DIR}}, learnType);
  }
}

// The set takes the kind that the promoted models now have.
void XvectorLearner::BackupCachePcm() {
  const TrainPcmPathInfo& pcm = trainPcmPathInfo_;
  if (IsNss()) {
    BackupAndClear(highAsrBackups_, {{pcm.cacheTrainLowDir, HIGH_ASR_DIR}}, LEARN_MODEL_TYPE_CACHE);
  } else {
    BackupAndClear(backups_,
                   {{pcm.cacheTrainHighDir, TRAIN_HIGH_DIR}, {pcm.cacheTrainLowDir, TRAIN_LOW_DIR}},
                   LEARN_MODEL_TYPE_CACHE);
  }
}

// ---- The low-pass setting that each backed-up recording was learned with ----

void XvectorLearner::WriteDirPcmFilterInfo(const std::string& dir) {
  Json::Value record;
  record[FILTER_ENABLE] = autoLearnerConfig_.filterCfg.enable ? "true" : "false";
  record[FILTER_CUTOFF_FREQ] = autoLearnerConfig_.filterCfg.cutOff;
  for (const std::string& path : FileUtil::GetSubFiles(dir, /*recursive=*/true)) {
    history_->WritePcmFilterInfo(ALG_TYPE_XVECTOR, FilterKeyOf(path), record);
    ZUN_LOGI("add filter info");
  }
  history_->Flush();
}

void XvectorLearner::DeleteDirPcmFilterInfo(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const Json::Value records = ReadFilterRecords(*history_);
  for (const std::string& path : paths) {
    const std::string key = FilterKeyOf(path);
    if (FindMember(records, key) == nullptr) continue;
    history_->DeletePcmFilterInfo(ALG_TYPE_XVECTOR, key);
    ZUN_LOGI("delete filter info");
  }
  history_->Flush();
}

FilterCfgInfo XvectorLearner::ReadFilterInfo(const std::string& fileName) const {
  const Json::Value records = ReadFilterRecords(*history_);
  const Json::Value* record = FindMember(records, FilterKeyOf(fileName));
  if (record == nullptr) return {};
  const Json::Value& cutOff = MemberOf(*record, FILTER_CUTOFF_FREQ);
  const FilterCfgInfo setting{.enable = TextOf(MemberOf(*record, FILTER_ENABLE)) == "true",
                              .cutOff = cutOff.isNumeric() ? cutOff.asFloat() : 0.0F};
  ZUN_LOGI("read filter info, enabled:%{public}s", setting.enable ? "true" : "false");
  return setting;
}

// ---- Learning again ----

bool XvectorLearner::ReLearnBackups() {
  return ClearModel() && (IsNss() ? NssReLearn() : ILearner::ReLearnBackups());
}

bool XvectorLearner::NssReLearn() {
  std::vector<std::string> sets = highAlgBackups_.List();
  std::ranges::move(highAsrBackups_.List(), std::back_inserter(sets));
  // A take-over that was cut short leaves old sets beside those it made, and all are taken over.
  std::ranges::move(backups_.List(), std::back_inserter(sets));

  for (size_t i = 0; i < sets.size(); ++i) {
    if (!NssReLearnSet(sets[i], i)) return false;
  }
  DeleteRecordings({trainPcmPathInfo_.pcmHighAlgDir, trainPcmPathInfo_.pcmHighAsrDir});
  return true;
}

// A set is of the kind whose directory it holds. What holds none is no set, and is passed over.
bool XvectorLearner::NssReLearnSet(const std::string& dir, size_t position) {
  const TrainingSet highAlg{dir + HIGH_ALG_DIR, "", dir + TEST_DIR};
  if (HasRecordings(highAlg)) return ReLearnSet(highAlg, LEARN_MODEL_TYPE_HIGH_ALG);
  const TrainingSet highAsr{dir + HIGH_ASR_DIR, "", dir + TEST_DIR};
  if (HasRecordings(highAsr)) return ReLearnSet(highAsr, LEARN_MODEL_TYPE_HIGH_ASR);

  // The other strategies' sets have no kind, and are dealt out to the two in turn.
  const TrainingSet older{dir + TRAIN_HIGH_DIR, dir + TRAIN_LOW_DIR, dir + TEST_DIR};
  if (!HasRecordings(older)) return true;
  // Carried over already, and learned as that, by a take-over that ended before deleting it.
  const std::string name = FileUtil::GetDirName(dir);
  if (FileUtil::FileExist(highAlgBackups_.Dir() + name) ||
      FileUtil::FileExist(highAsrBackups_.Dir() + name)) {
    RetireOldSet(dir);
    return true;
  }
  const LearnModelType kind =
      position % 2 == 0 ? LEARN_MODEL_TYPE_HIGH_ALG : LEARN_MODEL_TYPE_HIGH_ASR;
  if (!ReLearnSet(older, kind)) return false;
  BackupHistoryPcm(dir, kind);
  return true;
}

// Turns another strategy's set into one of `learnType`. It stays as it is if that cannot be done.
void XvectorLearner::BackupHistoryPcm(const std::string& dir, LearnModelType learnType) {
  ZUN_LOGI("Backup history pcm begin");
  const bool highAlg = learnType == LEARN_MODEL_TYPE_HIGH_ALG;
  std::vector<BackupStore::Part> parts;
  for (const char* source : {TRAIN_HIGH_DIR, TRAIN_LOW_DIR}) {
    if (!FileUtil::FileExist(dir + source)) continue;
    parts.push_back({dir + source, highAlg ? HIGH_ALG_DIR : HIGH_ASR_DIR});
  }
  // Every set is carried over, whatever the store's capacity: its recordings exist nowhere else.
  const BackupStore& store = highAlg ? highAlgBackups_ : highAsrBackups_;
  if (store.Adopt(FileUtil::GetDirName(dir), parts)) RetireOldSet(dir);
}

void XvectorLearner::RetireOldSet(const std::string& dir) {
  FileUtil::DeleteDir(dir);
  // What that strategy was still gathering will never be learned. The next request makes the
  // directories again.
  const TrainPcmPathInfo& pcm = trainPcmPathInfo_;
  for (const std::string* gathered :
       {&pcm.trainHighDir, &pcm.trainLowDir, &pcm.cacheTrainHighDir, &pcm.cacheTrainLowDir}) {
    FileUtil::DeleteIfPresent(*gathered);
  }
  ZUN_LOGI("Backup history pcm end");
}

}  // namespace Tonmerk::Zun
