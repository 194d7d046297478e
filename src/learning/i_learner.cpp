#include "learning/i_learner.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

#include "algorithm/algorithm_factory.h"
#include "config/config_parser.h"
#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "config/json_access.h"
#include "embedding/xvector/i_strategy_type_alg.h"
#include "learning/filters/pcm_filter_factory.h"
#include "platform/log.h"
#include "utils/file_queue.h"
#include "utils/file_util.h"
#include "utils/meta_keys.h"
#include "utils/string_util.h"
#include "utils/time_util.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;
using Speech::Utils::FileUtil;
using Speech::Utils::StringUtil;
using Speech::Utils::TimeUtil;

constexpr char kLogTag[] = "ZUN ILearner";
// Beside the backups, of which it lists those that a change of form takes.
constexpr char kConversionPlan[] = "pcm_conversion";

std::string FileNameOf(const std::string& path) { return FileUtil::GetDirAndFileName(path).second; }

// Oldest first within each directory, so that the same recordings always give the same model.
std::vector<std::string> ListRecordings(std::initializer_list<std::string> dirs) {
  std::vector<std::string> paths;
  for (const std::string& dir : dirs) {
    if (dir.empty() || !FileUtil::FileExist(dir)) continue;
    std::ranges::move(FileQueue::PathsIn(dir), std::back_inserter(paths));
  }
  return paths;
}

// Counters are kept as text, and one that is no number counts as 0.
void Increment(Json::Value& counter) {
  const std::string text = TextOf(counter);
  uint32_t count = 0;
  std::from_chars(text.data(), text.data() + text.size(), count);
  counter = std::to_string(uint64_t{count} + 1);
}

}  // namespace

ILearner::ILearner(AlgType algType, std::shared_ptr<ZunStateManager> stateManager)
    : algType_(algType), stateManager_(std::move(stateManager)) {}

// ---- Setting up ----

ErrorCode ILearner::Init(const std::string& configDir, const std::string& dataDir,
                         const std::string& text, bool nnetModelEncrypted) {
  isInitialized_ = false;
  configDir_ = configDir;
  dataDir_ = dataDir;
  text_ = text;
  zunId_ = ZunId(dataDir);
  nnetModelEncrypted_ = nnetModelEncrypted;
  if (const ErrorCode result = UpdateTextConfig(text); result != ERROR_CODE_SUCCESS) return result;

  learnerDir_ =
      dataDir + ZUN_DIR + AUTOLEARN_DIR + (algType_ == ALG_TYPE_GMM ? GHMM_DIR : IVECTOR_DIR);
  if (HasFixedTree()) {
    InitDir(learnerDir_);
    if (!RestoreTree()) return ERROR_CODE_FAILED;
    algorithm_ = InitAlgorithm();
    if (!algorithm_) {
      ZUN_LOGE("init algorithm failed");
      return ERROR_CODE_FAILED;
    }
  }
  if (const ErrorCode result = InitPcmFilter(); result != ERROR_CODE_SUCCESS) return result;

  history_ = HistoryInfoMgr::GetInst(dataDir);
  if (history_) {
    history_->InitAutoLearnInfo(algType_);
    history_->Flush();
  }
  isInitialized_ = true;
  return ERROR_CODE_SUCCESS;
}

ErrorCode ILearner::UpdateTextConfig(const std::string& text) {
  const ConfigParser parser(configDir_, dataDir_);
  std::optional<AutoLearnerConfig> learning = parser.GetAutoLearnerConfig(algType_, text);
  if (!learning) {
    ZUN_LOGE("parse autolearn config failed");
    return ERROR_CODE_CONFIG_INVALID;
  }
  std::optional<EngineConfig> engine = parser.GetEngineConfig(text);
  if (!engine) {
    ZUN_LOGE("Get engine config failed");
    return ERROR_CODE_CONFIG_INVALID;
  }
  engineConfig_ = std::move(*engine);
  learning->algModelInSafeZone = engineConfig_.algModelInSafeZone;
  autoLearnerConfig_ = *learning;
  return ERROR_CODE_SUCCESS;
}

void ILearner::InitDir(const std::string& root) {
  trainPcmPathInfo_ = TrainPcmPathInfo::Below(root);
  const auto store = [&root](const char* piece, int64_t capacity) {
    return BackupStore(root + BACKUP_DIR + piece, std::max<int64_t>(capacity, 0), root + TMP_DIR);
  };
  backups_ = store("", autoLearnerConfig_.modelConfigNum);
  highAlgBackups_ = store(HIGH_ALG_DIR, autoLearnerConfig_.highAlgTemplateQueueSize);
  highAsrBackups_ = store(HIGH_ASR_DIR, autoLearnerConfig_.highAsrTemplateQueueSize);
  conversionRoot_ = root;
  // What is backed up from now on is plain, and a later change of form must take it too.
  if (!autoLearnerConfig_.enablePcmEncrypt) Conversions().Forget();
}

ConversionJournal ILearner::Conversions() const {
  return {conversionRoot_ + kConversionPlan, conversionRoot_};
}

ErrorCode ILearner::MakeDirs(const std::vector<std::string>& dirs) {
  return std::ranges::all_of(dirs, FileUtil::CheckAndCreateDir) ? ERROR_CODE_SUCCESS
                                                                : ERROR_CODE_FAILED;
}

ErrorCode ILearner::MakeLearnerDir() {
  return MakeDirs({dataDir_ + ZUN_DIR + AUTOLEARN_DIR, learnerDir_, learnerDir_ + MODEL_DIR,
                   trainPcmPathInfo_.trainHighDir, trainPcmPathInfo_.trainLowDir,
                   trainPcmPathInfo_.testDir, backups_.Dir()});
}

bool ILearner::RestoreTree() {
  if (!HasFixedTree() || MakeLearnerDir() == ERROR_CODE_SUCCESS) return true;
  ZUN_LOGE("make learner dir failed");
  return false;
}

void ILearner::RecreateLearnerDirs() { RestoreTree(); }

std::shared_ptr<IAlgorithm> ILearner::InitAlgorithm() {
  std::shared_ptr<IAlgorithm> algorithm =
      AlgorithmFactory::CreateAlgorithm(autoLearnerConfig_.algType);
  if (!algorithm) {
    ZUN_LOGE("create algorithm failed");
    return nullptr;
  }
  const uint32_t batchSize =
      autoLearnerConfig_.highPcmConfigNumForTrain + autoLearnerConfig_.lowPcmConfigNumForTrain;
  if (algorithm->Init(MakeAlgorithmConfig(batchSize)) != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("init algorithm failed");
    return nullptr;
  }
  return algorithm;
}

AlgorithmConfig ILearner::MakeAlgorithmConfig(uint32_t enrollNum) const {
  AlgorithmConfig config;
  config.text = text_;
  config.modelDir = configDir_;
  config.dataDir = dataDir_;
  config.useSafeZone = autoLearnerConfig_.algModelInSafeZone;
  config.enrollNum = enrollNum;
  config.sensibility = algorithmSensibility_;
  config.isTextIndependent = text_ == DEFAULT_TEXT;
  config.nnetModelEncrypted = nnetModelEncrypted_;
  config.algType = algType_;
  return config;
}

ErrorCode ILearner::InitPcmFilter() {
  auto filter = PcmFilterFactory::CreatePcmFilter(autoLearnerConfig_, stateManager_);
  if (!filter) {
    ZUN_LOGE("create pcm filter failed");
    return ERROR_CODE_NO_MEMORY;
  }
  filter->Init(autoLearnerConfig_, trainPcmPathInfo_, dataDir_, learnerDir_);
  pcmFilter_ = std::move(filter);
  return ERROR_CODE_SUCCESS;
}

void ILearner::SetParameter(const MediaMeta& meta) {
  if (const auto sensibility = meta.GetInt32(MetaKey::kSensibility)) {
    autoLearnerConfig_.sensibility = *sensibility;
    algorithmSensibility_ = *sensibility;
  }
  if (pcmFilter_) pcmFilter_->SetParameter(meta);
  reEnrollState_ = meta.GetInt32(MetaKey::kReenrollStateFlag) == 1;
}

// ---- Learning ----

ErrorCode ILearner::AutoLearn(const PcmBufferList& buffers, const VerificationMap& infosByKey,
                              ExtraInfo& extraInfo) {
  if (!isInitialized_) {
    ZUN_LOGE("auto learn failed, init not succ");
    return ERROR_CODE_FAILED;
  }
  const uint32_t index = GetPcmBufferIndex(buffers);
  if (index >= buffers.size()) {
    ZUN_LOGE("bufferIndex(%{public}u) is invalid", index);
    return ERROR_CODE_FAILED;
  }
  const VerificationList* infos = GetVerificationInfo(infosByKey);
  if (infos == nullptr) {
    ZUN_LOGE("get verification info failed");
    return ERROR_CODE_FAILED;
  }
  if (!CheckNeedLearn()) {
    ZUN_LOGI("no need to learn");
    return ERROR_CODE_SUCCESS;
  }
  WriteAutoLearnInfo(buffers[index], *infos);

  LearnModelType learnType = LEARN_MODEL_TYPE_TEMPLATE;
  if (!RestoreTree() ||
      pcmFilter_->UpdatePcm(buffers[index], *infos, learnType, extraInfo) != ERROR_CODE_SUCCESS) {
    return ERROR_CODE_FAILED;
  }
  if (!pcmFilter_->IsPcmsFull(learnType) || IsModelUpdateFrequently()) return ERROR_CODE_SUCCESS;

  const ErrorCode result =
      LearnProcess(GetTrainPcmDir(learnType), learnType, LEARN_METHOD_TYPE_DEFAULT);
  algorithm_->UnloadNnetModel();
  WriteLearnResultInfo(result);
  if (result != ERROR_CODE_SUCCESS) {
    pcmFilter_->ClearTrainDir(learnType);
    return result;
  }
  // A cache model is on trial: its recordings are backed up only if it is promoted.
  if (learnType != LEARN_MODEL_TYPE_CACHE) BackupPcm(learnType);
  ZUN_LOGI("learn succ, model updated, learnType:%{public}d", learnType);
  return ERROR_CODE_MODEL_UPDATED;
}

ErrorCode ILearner::ReLearn(const MediaMeta& /*meta*/) {
  if (!RestoreTree()) return ERROR_CODE_FAILED;
  const bool converted = ConvertRecordings();
  const bool learned = ReLearnBackups();
  algorithm_->UnloadNnetModel();
  return converted && learned ? ERROR_CODE_SUCCESS : ERROR_CODE_FAILED;
}

// Ahead of any training, which may fail: a file does not tell its form, so no later request could
// make sense of backups of which only some were converted.
bool ILearner::ConvertRecordings() {
  if (!history_ || !autoLearnerConfig_.enablePcmEncrypt) return true;
  const int32_t encryptType = history_->ReadInt(SET_ENCRYPT);
  ZUN_LOGI("read set encrypt is %{public}d", encryptType);
  if (encryptType == PCM_ENCRYPT_TYPE_KEY_STORE) return true;

  // These may be of either form, and a test recording that cannot be read fails every new model.
  const TrainPcmPathInfo& pcm = trainPcmPathInfo_;
  DeleteRecordings(
      {pcm.testDir, pcm.trainHighDir, pcm.trainLowDir, pcm.pcmHighAlgDir, pcm.pcmHighAsrDir});
  return Conversions().ConvertOnce(
      FileUtil::GetSubFiles(backups_.Dir(), /*recursive=*/true), [&](const std::string& path) {
        return LoadPcm(path, encryptType).has_value();  // Loading converts the file.
      });
}

bool ILearner::ReLearnBackups() {
  for (const std::string& dir : backups_.List()) {
    const TrainingSet set{dir + TRAIN_HIGH_DIR, dir + TRAIN_LOW_DIR, dir + TEST_DIR};
    if (HasRecordings(set) && !ReLearnSet(set, LEARN_MODEL_TYPE_TEMPLATE)) return false;
  }
  DeleteRecordings({trainPcmPathInfo_.trainHighDir, trainPcmPathInfo_.trainLowDir});
  return true;
}

bool ILearner::HasRecordings(const TrainingSet& set) {
  return !ListRecordings({set.highDir, set.lowDir}).empty();
}

bool ILearner::ReLearnSet(const TrainingSet& set, LearnModelType learnType) {
  return LearnProcess(set, learnType, LEARN_METHOD_TYPE_FILTER_INFO) == ERROR_CODE_SUCCESS;
}

void ILearner::DeleteRecordings(const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    if (FileUtil::FileExist(dir)) FileUtil::DeleteFiles(dir);
  }
}

uint32_t ILearner::GetPcmBufferIndex(const PcmBufferList& buffers) const {
  if (buffers.size() == 1) return 0;
  ZUN_LOGE("pcm buffer size(%{public}zu) invalid", buffers.size());
  return kNoBuffer;
}

const VerificationList* ILearner::GetVerificationInfo(const VerificationMap& infosByKey) const {
  const auto found = infosByKey.find({algType_, text_});
  if (found != infosByKey.end()) return &found->second;
  ZUN_LOGW("can not find verification info, algType:%{public}d, text:%{public}s", algType_,
           text_.c_str());
  return nullptr;
}

bool ILearner::CheckNeedLearn() const {
  if (reEnrollState_) ZUN_LOGW("re-enroll is processing, no need autolearn");
  return !reEnrollState_;
}

ILearner::TrainingSet ILearner::GetTrainPcmDir(LearnModelType learnType) const {
  const TrainPcmPathInfo& dirs = trainPcmPathInfo_;
  switch (learnType) {
    case LEARN_MODEL_TYPE_TEMPLATE:
      return {dirs.trainHighDir, dirs.trainLowDir, dirs.testDir};
    case LEARN_MODEL_TYPE_HIGH_ALG:
      return {dirs.pcmHighAlgDir, "", dirs.testDir};
    case LEARN_MODEL_TYPE_HIGH_ASR:
      return {dirs.pcmHighAsrDir, "", dirs.testDir};
    case LEARN_MODEL_TYPE_CACHE:
      return {dirs.cacheTrainHighDir, dirs.cacheTrainLowDir, dirs.testDir};
    default:
      return {};
  }
}

ErrorCode ILearner::LearnProcess(const TrainingSet& set, LearnModelType learnType,
                                 LearnMethodType method) {
  const std::vector<std::string> recordings = ListRecordings({set.highDir, set.lowDir});
  const std::shared_ptr<IModel> model = LearnModel(recordings, method);
  if (!model) {
    ZUN_LOGE("learn model result is nullptr");
    return ERROR_CODE_LEARN_MODEL_NULL;
  }
  if (VerifyModel(set.testDir, model) != ERROR_CODE_SUCCESS) return ERROR_CODE_VERIFY_MODEL_FAILED;
  if (SaveModel(model, learnType) != ERROR_CODE_SUCCESS) return ERROR_CODE_SAVE_MODEL_FAILED;
  if (algType_ == ALG_TYPE_GMM && learnType == LEARN_MODEL_TYPE_TEMPLATE) {
    WriteAvgEnergy(recordings);
  }
  return ERROR_CODE_SUCCESS;
}

std::shared_ptr<IModel> ILearner::LearnModel(const std::vector<std::string>& recordings,
                                             LearnMethodType method) {
  algorithm_->ResetBatch();
  algorithm_->UpdateConfig(MakeAlgorithmConfig(recordings.size()));

  // A recording that the algorithm refuses leaves the batch incomplete, and so gives no model.
  std::shared_ptr<IModel> model;
  for (const std::string& path : recordings) {
    const std::optional<PcmData> pcm = LoadPcm(path);
    if (!pcm) return nullptr;
    const FilterCfgInfo filterCfg = method == LEARN_METHOD_TYPE_FILTER_INFO
                                        ? ReadFilterInfo(FileNameOf(path))
                                        : autoLearnerConfig_.filterCfg;
    algorithm_->Learn(pcm->Samples(), filterCfg, model);
  }
  return model;
}

std::optional<PcmData> ILearner::LoadPcm(const std::string& path, int32_t encryptType) const {
  PcmData pcm;
  pcm.SetEncrypt(autoLearnerConfig_.enablePcmEncrypt);
  if (pcm.Load(path, encryptType) != ERROR_CODE_SUCCESS) return std::nullopt;
  return pcm;
}

// ---- Backups ----

void ILearner::BackupPcm(LearnModelType learnType) {
  BackupAndClear(backups_,
                 {{trainPcmPathInfo_.trainHighDir, TRAIN_HIGH_DIR},
                  {trainPcmPathInfo_.trainLowDir, TRAIN_LOW_DIR},
                  {trainPcmPathInfo_.testDir, TEST_DIR}},
                 learnType);
}

void ILearner::BackupAndClear(const BackupStore& store, const std::vector<BackupStore::Part>& parts,
                              LearnModelType learnType) {
  if (store.Capacity() > 0) {
    const auto dropped = store.Add(TimeUtil::GetCurrTimeUs(), parts);
    if (!dropped) return;
    DeleteDirPcmFilterInfo(*dropped);
    for (const BackupStore::Part& part : parts) WriteDirPcmFilterInfo(part.sourceDir);
  }
  pcmFilter_->ClearTrainDir(learnType);
}

// ---- Statistics ----

// The GMM scorer trusts its learned model only for utterances about as loud as this.
void ILearner::WriteAvgEnergy(const std::vector<std::string>& recordings) {
  if (!history_) return;
  float sum = 0.0F;
  for (const std::string& path : recordings) {
    sum += history_->ReadEnergy(ENERGY_PREFIX + FileNameOf(path));
  }
  history_->ClearEnergy();
  history_->WriteEnergy(AVG_ENERGY_PREFIX, sum / static_cast<float>(recordings.size()));
  history_->Flush();
}

void ILearner::WriteAutoLearnInfo(const PcmBufferInfo& buffer, const VerificationList& infos) {
  if (!history_) {
    ZUN_LOGE("write autolearn info failed, history info is null");
    return;
  }
  history_->UpdateNode(PELMOR_LEARN_INFO,
                       {{SNR, StringUtil::Float2String(buffer.snr)},
                        {HIGH_CONFIDENCE_RESULT, buffer.highConfidence ? "1" : "0"}});
  const auto write = [this](const char* key, float score) {
    history_->UpdateAlgNode(PELMOR_LEARN_INFO, algType_, {{key, StringUtil::Float2String(score)}});
  };
  for (const VerificationInfo& info : infos) {
    if (info.modelName == ENROLL_MODEL_NAME) {
      write(ENROLL_MODEL_SCORE, info.score);
    } else if (info.modelName == LEARN_MODEL_NAME) {
      write(LEARN_MODEL_SCORE, info.score);
    } else {
      ZUN_LOGW("invalid model type");
    }
    // As the template manager writes it: the average as it came, a failed model's score and all.
    if (!info.cacheScores.empty()) {
      write(LEARN_CACHE_MODEL_SCORE, GetAverageScore(info.cacheScores));
    }
  }
  history_->Flush();
}

void ILearner::WriteLearnResultInfo(ErrorCode result) {
  if (!history_) {
    ZUN_LOGE("write autolearn info failed, history info is null");
    return;
  }
  history_->EditAlgNode(PELMOR_LEARN_INFO, algType_, [result](Json::Value& node) {
    node[LATEST_LEARN_RESULT] = std::to_string(result);
    Increment(node[LEARN_TIMES]);
    if (result == ERROR_CODE_SUCCESS) Increment(node[LEARN_MODEL_UPDATE_TIMES]);
  });
  history_->Flush();
}

}  // namespace Tonmerk::Zun
