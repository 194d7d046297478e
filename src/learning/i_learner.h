#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "algorithm/algorithm_config.h"
#include "algorithm/i_algorithm.h"
#include "algorithm/pcm_buffer_info.h"
#include "algorithm/verification_info.h"
#include "config/auto_learner_config.h"
#include "config/engine_config.h"
#include "config/i_zun_state_observer.h"
#include "learning/backup_store.h"
#include "learning/conversion_journal.h"
#include "learning/extra_info.h"
#include "learning/train_pcm_path_info.h"
#include "utils/media_meta.h"
#include "utils/pcm_data.h"
#include "zun/error_code.h"

namespace Tonmerk::Zun {

class HistoryInfoMgr;
class IPcmFilter;
class ZunStateManager;

// The base of every learner. Its filter gathers recordings; when there are enough, it trains a
// model on them, has the subclass try and save that model, and keeps the recordings as a backup set
// from which the model can be trained again.
//
// UpdateState and GetZunId may come from any thread once Init has succeeded. All else is for one
// thread at a time.
class ILearner : public IZunStateObserver {
 public:
  using MediaMeta = Zelkor::Media::Utils::MediaMeta;

  // `stateManager` may be null.
  ILearner(AlgType algType, std::shared_ptr<ZunStateManager> stateManager);

  // Reads the configuration and makes the directories, the algorithm and the filter. A learner of
  // ALG_TYPE_RVECTOR gets only the filter: its directories and its algorithm vary by request.
  virtual ErrorCode Init(const std::string& configDir, const std::string& dataDir,
                         const std::string& text, bool nnetModelEncrypted);

  // Every bag says anew whether a re-enrolment pauses learning: one without the flag ends the
  // pause.
  virtual void SetParameter(const MediaMeta& meta);

  // Turns to another wake-up text, for a learner that can.
  virtual ErrorCode UpdateText(const std::string& /*text*/) { return ERROR_CODE_SUCCESS; }

  // Offers the utterance of one verification. ERROR_CODE_MODEL_UPDATED when that led to a saved
  // model, success when it was only kept or learning is paused, a failure when it was not kept or
  // the training came to nothing.
  virtual ErrorCode AutoLearn(const PcmBufferList& buffers, const VerificationMap& infosByKey,
                              ExtraInfo& extraInfo);

  // Trains a model from each backup set, oldest first, and stops at the first that fails. Backups
  // that the history's "set_encrypt" says are of an older form are all converted even then.
  virtual ErrorCode ReLearn(const MediaMeta& meta);

  // Deletes what was learned of a user, for a learner that serves several.
  virtual void RemoveUser(const std::string& /*userId*/) {}

  // Makes the directories again after they were deleted. What cannot be made now is tried again
  // with each request.
  virtual void RecreateLearnerDirs();

  ZunId GetZunId() const override { return zunId_; }
  const AutoLearnerConfig& Config() const { return autoLearnerConfig_; }

 protected:
  // Where the recordings of one training lie. An empty directory name stands for no recordings.
  struct TrainingSet {
    std::string highDir;
    std::string lowDir;
    std::string testDir;
  };

  static constexpr uint32_t kNoBuffer = std::numeric_limits<uint32_t>::max();

  // The steps that a subclass may refine, in the order in which they run.

  virtual ErrorCode MakeLearnerDir();
  // Which utterance of a request is this learner's, or kNoBuffer.
  virtual uint32_t GetPcmBufferIndex(const PcmBufferList& buffers) const;
  virtual bool CheckNeedLearn() const;
  virtual bool IsModelUpdateFrequently() { return false; }
  virtual FilterCfgInfo ReadFilterInfo(const std::string& /*fileName*/) const { return {}; }
  virtual ErrorCode VerifyModel(const std::string& /*testDir*/,
                                const std::shared_ptr<IModel>& /*model*/) {
    return ERROR_CODE_SUCCESS;
  }
  virtual ErrorCode SaveModel(const std::shared_ptr<IModel>& model, LearnModelType learnType) = 0;
  // Moves the recordings just learned into a backup set. They stay if that cannot be made.
  virtual void BackupPcm(LearnModelType learnType);
  // Told of the recordings that enter a backup set, and of those that leave with an old one.
  virtual void WriteDirPcmFilterInfo(const std::string& /*dir*/) {}
  virtual void DeleteDirPcmFilterInfo(const std::vector<std::string>& /*paths*/) {}
  // The training of a re-learning. If all was learned, the recordings still being gathered go.
  virtual bool ReLearnBackups();

  // The steps that a subclass builds with.

  // Reads autoLearnerConfig_ and engineConfig_ for `text`.
  ErrorCode UpdateTextConfig(const std::string& text);
  // Points trainPcmPathInfo_ and the backup stores at the tree below `root`.
  void InitDir(const std::string& root);
  // A new algorithm for text_, or null. The caller puts it into algorithm_.
  std::shared_ptr<IAlgorithm> InitAlgorithm();
  // Replaces pcmFilter_ by a new one for the present configuration and directories.
  ErrorCode InitPcmFilter();
  // Creates those of `dirs` that are missing, in order, but not their parents.
  static ErrorCode MakeDirs(const std::vector<std::string>& dirs);

  // This learner's results in `infosByKey`, or null.
  const VerificationList* GetVerificationInfo(const VerificationMap& infosByKey) const;
  // False for what a crash left of a backup set that was being deleted.
  static bool HasRecordings(const TrainingSet& set);
  // Trains, verifies and saves the model of one backup set.
  bool ReLearnSet(const TrainingSet& set, LearnModelType learnType);
  // Empties those of `dirs` that exist.
  static void DeleteRecordings(const std::vector<std::string>& dirs);
  std::optional<PcmData> LoadPcm(const std::string& path,
                                 int32_t encryptType = PCM_ENCRYPT_TYPE_KEY_STORE) const;
  // Copies `parts` into a new set of `store`, and has the filter of the kind delete the originals
  // once that has succeeded.
  void BackupAndClear(const BackupStore& store, const std::vector<BackupStore::Part>& parts,
                      LearnModelType learnType);

  const AlgType algType_;
  const std::shared_ptr<ZunStateManager> stateManager_;

  std::string configDir_;
  std::string dataDir_;
  std::string text_;  // "Default" for text-independent learning.
  ZunId zunId_;
  AutoLearnerConfig autoLearnerConfig_;
  EngineConfig engineConfig_;
  std::shared_ptr<HistoryInfoMgr> history_;  // Null costs only the statistics.

  std::string learnerDir_;
  TrainPcmPathInfo trainPcmPathInfo_;
  BackupStore backups_;
  BackupStore highAlgBackups_;
  BackupStore highAsrBackups_;

  std::shared_ptr<IPcmFilter> pcmFilter_;
  std::shared_ptr<IAlgorithm> algorithm_;

 private:
  // Which low-pass setting a recording is trained with.
  enum LearnMethodType : int32_t {
    LEARN_METHOD_TYPE_DEFAULT = 0,      // The configured one.
    LEARN_METHOD_TYPE_FILTER_INFO = 1,  // The one that ReadFilterInfo answers for its file.
  };

  bool HasFixedTree() const { return algType_ != ALG_TYPE_RVECTOR; }
  // Makes those directories of the tree that are missing.
  bool RestoreTree();
  AlgorithmConfig MakeAlgorithmConfig(uint32_t enrollNum) const;
  TrainingSet GetTrainPcmDir(LearnModelType learnType) const;
  ErrorCode LearnProcess(const TrainingSet& set, LearnModelType learnType, LearnMethodType method);
  std::shared_ptr<IModel> LearnModel(const std::vector<std::string>& recordings,
                                     LearnMethodType method);
  bool ConvertRecordings();
  ConversionJournal Conversions() const;
  void WriteAvgEnergy(const std::vector<std::string>& recordings);
  void WriteAutoLearnInfo(const PcmBufferInfo& buffer, const VerificationList& infos);
  void WriteLearnResultInfo(ErrorCode result);

  std::string conversionRoot_;  // The learner's own directory.
  bool isInitialized_ = false;
  bool nnetModelEncrypted_ = false;
  bool reEnrollState_ = false;
  // The host's last "set_sensibility", which the algorithm keeps when the configuration is re-read.
  int32_t algorithmSensibility_ = kDefaultSensibility;
};

}  // namespace Tonmerk::Zun
