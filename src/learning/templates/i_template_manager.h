#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "algorithm/i_model.h"
#include "algorithm/pcm_buffer_info.h"
#include "algorithm/verification_info.h"
#include "config/auto_learner_config.h"
#include "config/i_zun_state_observer.h"
#include "learning/extra_info.h"
#include "utils/media_meta.h"
#include "zun/error_code.h"

namespace Tonmerk::Zun {

class HistoryInfoMgr;
class IStrategyTypeAlg;
class ZunStateManager;

// Keeps the learned x-vector models in bounded sets, one for each kind, from which the oldest model
// leaves when a new one arrives.
//
// The cache set is on probation. It holds a voice that may be the owner's, changed: an utterance
// that confirms it while the state is revising promotes it to templates, and a return to the stable
// or the changing state discards it, as does a restart.
//
// The sets are read afresh at each use, so they may be emptied between calls. UpdateState and
// GetZunId may come from any thread once Init has succeeded. All else is for one thread at a time.
class ITemplateManager : public IZunStateObserver {
 public:
  using MediaMeta = Zelkor::Media::Utils::MediaMeta;

  // Takes a copy of `config`. The learner holds the history store of `dataDir`, and creates the
  // directories of the sets.
  ErrorCode Init(const std::string& configDir, const std::string& dataDir,
                 const AutoLearnerConfig& config, const std::string& text);

  void SetParameter(const MediaMeta& meta);

  // Tells the state machine of an utterance that matches beyond doubt, so hold no lock that an
  // UpdateState takes. Then promotes the cache if the utterance confirms it, and says so in
  // `extraInfo.cacheModelUpdated`. Fails only when that promotion does.
  ErrorCode SetVerificationInfo(const PcmBufferInfo& info, const VerificationList& infos,
                                ExtraInfo& extraInfo);

  // Adds `model`, under its own name, to the set of its kind. It must be a model of the storage
  // that this manager was made for. A set without capacity stores nothing, which is no failure.
  ErrorCode SaveLearnModel(IModel& model, LearnModelType learnType);

  // Whether the newest template is younger than `seconds`. Never under the NSS filter strategy.
  bool IsTemplateUpdateFrequently(uint32_t seconds);

  void UpdateState(const ZunId& id, const ZunState& from, const ZunState& to) override;
  ZunId GetZunId() const override { return zunId_; }

 protected:
  ITemplateManager(std::shared_ptr<ZunStateManager> stateManager, const char* logTag);

  // Whether `count` cache models are the configured number. Logs when they are not.
  bool CheckCacheModelNum(size_t count) const;

  // Unchanged once Init has returned.
  std::string dataDir_;
  uint32_t embeddingDim_ = 0;
  std::shared_ptr<IStrategyTypeAlg> strategy_;
  std::shared_ptr<HistoryInfoMgr> historyInfo_;

 private:
  // The storage. All but InitStorage run under the manager's lock.

  virtual ErrorCode InitStorage() { return ERROR_CODE_SUCCESS; }
  // `learnType` has a set, and `capacity` is not 0.
  virtual ErrorCode PushModel(IModel& model, LearnModelType learnType, uint32_t capacity) = 0;
  // Empty when there is no template.
  virtual std::string NewestTemplateName() = 0;
  // Copies of all cache models, ready for PushModel. Nothing unless the set is complete and sound.
  virtual std::optional<ModelList> LoadCacheModels() = 0;
  virtual void DeleteCacheModel() = 0;

  bool IsNss() const { return autoLearnerConfig_.pcmFilterStrategy == PCM_FILTER_STRATEGY_NSS; }
  // Nothing for a kind that has no set.
  std::optional<uint32_t> CapacityOf(LearnModelType learnType) const;
  ErrorCode AddToSet(IModel& model, LearnModelType learnType);
  bool CheckCacheModelUpdated(const PcmBufferInfo& info, const VerificationList& infos) const;
  ErrorCode UpdateCacheModelToTemplateModel();
  void DiscardCache();

  const std::shared_ptr<ZunStateManager> stateManager_;  // May be null.
  const char* const logTag_;                             // The subclass's.
  AutoLearnerConfig autoLearnerConfig_;
  ZunId zunId_;

  std::mutex mutex_;  // Over the sets. UpdateState takes it, so no event is posted under it.
};

}  // namespace Tonmerk::Zun
