#pragma once

#include <memory>
#include <string>

#include "algorithm/pcm_buffer_info.h"
#include "algorithm/verification_info.h"
#include "config/auto_learner_config.h"
#include "config/history_info_mgr.h"
#include "config/i_zun_state_observer.h"
#include "learning/extra_info.h"
#include "learning/filters/recording_queue.h"
#include "learning/train_pcm_path_info.h"
#include "utils/media_meta.h"
#include "zun/error_code.h"

namespace Tonmerk::Zun {

// Decides which verified utterances are worth learning from, and keeps those as recordings in
// bounded directories until there are enough for a training. This class is itself the filter of the
// two strategies that ask for a score within a window; the others derive from it.
//
// The directories are the learner's to create. They are read afresh before anything is stored or
// cleared, so they may be emptied or made anew between calls.
//
// UpdateState and GetZunId may come from any thread once Init has returned. All else is for one
// thread at a time.
class IPcmFilter : public IZunStateObserver {
 public:
  using MediaMeta = Zelkor::Media::Utils::MediaMeta;

  explicit IPcmFilter(AlgType algType) : algType_(algType) {}

  // Takes a copy of `config`.
  virtual void Init(const AutoLearnerConfig& config, const TrainPcmPathInfo& paths,
                    const std::string& dataDir, const std::string& learnerDir);

  virtual void SetParameter(const MediaMeta& meta);

  // Success when the utterance was kept, else ERROR_CODE_PCM_REJECTED. Preset `learnType` to
  // LEARN_MODEL_TYPE_TEMPLATE: a filter that gathers for several kinds of model changes it to the
  // kind that was fed. May post a state event, so hold no lock that an UpdateState takes.
  virtual ErrorCode UpdatePcm(const PcmBufferInfo& info, const VerificationList& infos,
                              LearnModelType& learnType, ExtraInfo& extraInfo);

  // Whether the last UpdatePcm left enough recordings to train a model of that kind.
  virtual bool IsPcmsFull(LearnModelType learnType) const;

  // Deletes the training recordings of that kind. Test recordings stay.
  virtual void ClearTrainDir(LearnModelType learnType);

  ZunId GetZunId() const override { return zunId_; }

 protected:
  // The two halves of Init.
  void Configure(const AutoLearnerConfig& config, const std::string& dataDir);
  void InitPcmQueue(const TrainPcmPathInfo& paths);

  // The gates. Each logs a refusal under `logTag`.
  bool CheckSnr(const PcmBufferInfo& info, const char* logTag) const;
  bool CheckScore(const VerificationList& infos, const char* logTag) const;

  virtual void RefreshPcmQueue();
  bool IsTestQueueFull() const { return testQueue_.IsFull(); }

  // Keeps the utterance for testing if it can serve there, or else for training.
  ErrorCode StorePcm(const PcmBufferInfo& info, const char* logTag);

  // Writes into this scorer's learning statistics.
  void WritePcmInfo(HistoryInfoMgr::Fields fields) const;

  AutoLearnerConfig autoLearnerConfig_;

 private:
  bool IsScoreExceedThreshold(const VerificationList& infos) const;
  bool UpdateTestPcm(const PcmBufferInfo& info);
  bool UpdateTrainPcm(const PcmBufferInfo& info);
  void SavePcmEnergy(const std::string& fileName, float energy) const;

  const AlgType algType_;
  ZunId zunId_;
  std::shared_ptr<HistoryInfoMgr> historyInfo_;  // Null costs only the statistics.
  RecordingQueue testQueue_;
  RecordingQueue trainHighQueue_;
  RecordingQueue trainLowQueue_;
};

}  // namespace Tonmerk::Zun
