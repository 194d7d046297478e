#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/text_dir_parser.h"
#include "learning/i_learner.h"

namespace Tonmerk::Zun {

class XvectorModel;
class ZunModelsInfoMgr;

// Learns r-vector models of one text, for whichever user a request names. Each user has a tree of
// their own (see embedding/rvector/model_tree.h) and keeps their newest "ModelConfigNum" models.
//
// The registry lists the models, and the order of changes keeps it sound through a crash. It names
// no file that is missing, since the scorer loads what it names. And it names every model in the
// trusted application, which scores all that it holds and can only be asked to remove by name.
class RvectorLearner : public ILearner {
 public:
  RvectorLearner() : ILearner(ALG_TYPE_RVECTOR, nullptr) {}

  ErrorCode Init(const std::string& configDir, const std::string& dataDir, const std::string& text,
                 bool nnetModelEncrypted) override;
  void SetParameter(const MediaMeta& meta) override;

  // A text-independent learner stays what it is. Any other needs the new text's algorithm next.
  ErrorCode UpdateText(const std::string& text) override;

  // Both take the user from MetaKey::kUserId and kUserStringId, and store nothing for one who has
  // not enrolled the text. ReLearn drops the user's learned models first.
  ErrorCode AutoLearn(const PcmBufferList& buffers, const VerificationMap& infosByKey,
                      ExtraInfo& extraInfo) override;
  ErrorCode ReLearn(const MediaMeta& meta) override;

  const std::string& Text() const { return text_; }

  // The learner is given its algorithm, so that learners of one text can share one.
  using ILearner::InitAlgorithm;
  void SetAlgorithm(std::shared_ptr<IAlgorithm> algorithm) { algorithm_ = std::move(algorithm); }

 private:
  uint32_t GetPcmBufferIndex(const PcmBufferList& buffers) const override;
  bool CheckNeedLearn() const override;
  ErrorCode SaveModel(const std::shared_ptr<IModel>& model, LearnModelType learnType) override;
  bool ReLearnBackups() override;

  bool BeginRequest(const MediaMeta& meta);
  bool ParseUserId(const MediaMeta& meta);
  bool IsTextEnrolled() const;
  bool CreateLearnerDir();

  bool SaveLocalModel(XvectorModel& model);
  bool SaveTaModel(XvectorModel& model);
  bool ClearLearnModels();
  bool RemoveTaModel(const std::string& name);
  void DeleteUnlistedFiles() const;

  // The registry's record of the present user and text. Changes belong in its Commit.
  std::vector<std::string> LearnedNames() const;
  std::vector<std::string> OldestNames(size_t keep) const;
  bool List(const std::string& name);
  bool Unlist(const std::string& name);
  bool CountLearning();

  TextDirParser textDirParser_;

  // Of the request under way.
  std::shared_ptr<ZunModelsInfoMgr> registry_;
  int32_t userIndex_ = 0;
  std::string userId_;
  std::string templateDir_;
  uint32_t learnModelCnt_ = 0;
};

}  // namespace Tonmerk::Zun
