#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "learning/i_learner.h"
#include "state/zun_state_event.h"

namespace Tonmerk::Zun {

class ITemplateManager;
class IZunCa;

// Learns x-vector models. Each becomes one of a set of templates, in files or in the trusted
// application, and the state machine hears of it. For SCORE_STRATEGY_LEARN_MODEL it also keeps the
// averaged model, halfway between the enrolment and the mean of the templates.
class XvectorLearner final : public ILearner {
 public:
  explicit XvectorLearner(std::shared_ptr<ZunStateManager> stateManager);

  ErrorCode Init(const std::string& configDir, const std::string& dataDir, const std::string& text,
                 bool nnetModelEncrypted) override;
  void SetParameter(const MediaMeta& meta) override;

  // May promote the cache models whatever it answers: see `extraInfo.cacheModelUpdated`.
  ErrorCode AutoLearn(const PcmBufferList& buffers, const VerificationMap& infosByKey,
                      ExtraInfo& extraInfo) override;

  void UpdateState(const ZunId& id, const ZunState& from, const ZunState& to) override;

 private:
  using Embedding = std::vector<float>;

  bool IsNss() const { return autoLearnerConfig_.pcmFilterStrategy == PCM_FILTER_STRATEGY_NSS; }
  bool InTa() const { return autoLearnerConfig_.algModelInSafeZone; }

  // xvector_learner.cpp: learning, and the models.

  bool IsModelUpdateFrequently() override;
  ErrorCode SaveModel(const std::shared_ptr<IModel>& model, LearnModelType learnType) override;

  uint32_t GetLdaDimension() const;
  void PostEvent(ZunStateEventType type) const;
  ErrorCode GenerateModelByStrategy1();
  // The enrolment and then every template. Nothing unless all of them are there.
  std::optional<std::vector<Embedding>> LoadLocalEmbeddings() const;
  std::optional<std::vector<Embedding>> LoadCaEmbeddings() const;
  bool SaveStrategy1Model(Embedding embedding) const;
  bool ClearModel() const;

  // xvector_learner_backup.cpp: the directories, the backups and re-learning.

  ErrorCode MakeLearnerDir() override;
  void BackupPcm(LearnModelType learnType) override;
  void WriteDirPcmFilterInfo(const std::string& dir) override;
  void DeleteDirPcmFilterInfo(const std::vector<std::string>& paths) override;
  FilterCfgInfo ReadFilterInfo(const std::string& fileName) const override;
  // Removes the templates first. Under the NSS filter strategy it also takes over the backups that
  // another strategy made.
  bool ReLearnBackups() override;

  void BackupCachePcm();
  bool NssReLearn();
  bool NssReLearnSet(const std::string& dir, size_t position);
  void BackupHistoryPcm(const std::string& dir, LearnModelType learnType);
  // Deletes a set that was carried over, and what its strategy was still gathering.
  void RetireOldSet(const std::string& dir);

  std::shared_ptr<ITemplateManager> templateManager_;
  IZunCa* zunCa_ = nullptr;  // Only when the models are in the trusted application.
  uint32_t embeddingDim_ = 0;
};

}  // namespace Tonmerk::Zun
