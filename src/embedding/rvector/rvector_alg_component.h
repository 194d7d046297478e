#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "algorithm/i_alg_component.h"
#include "algorithm/i_algorithm.h"
#include "config/config_parser.h"
#include "config/text_dir_parser.h"
#include "embedding/rvector/rvector_user_store.h"

namespace Tonmerk::Zun {

// Tells up to MAX_USER_NUM users apart. Each has text-dependent models for every wake-up text, or
// text-independent ones under the text "Default", or both; the configuration says which are scored,
// and whether one score decides or their weighted sum.
//
// It follows no state, reports no confidence, and takes up learned models only at Init.
class RvectorAlgComponent : public IAlgComponent {
 public:
  // Loads the users, and the scoring models of the text of `config`. No utterance is handled until
  // InitAlgorithm has named its text.
  ErrorCode Init(const ThresholdManagerMap& thresholdManagers,
                 const AlgorithmConfig& config) override;

  // Adds a wake-up text and, unless `tiText` is empty, text-independent speech. In the trusted
  // application, a wake-up text needs the directory "td1" or "td2".
  ErrorCode InitAlgorithm(const std::string& tdText, const std::string& tiText, uint32_t enrollNum,
                          const ThresholdManagerMap& thresholdManagers) override;

  // "set_aec_flag" chooses the weights of the sum. "set_reenroll_user_id" makes every enrolment
  // replace that user's, until "set_reenroll_new_user_flag" starts afresh: that also forgets the
  // current user and the texts to enrol, so InitAlgorithm has to follow it.
  void SetParameter(const MediaMeta& meta) override;

  // Whole once every text to enrol has a model, and free speech where it is enrolled.
  bool HasNewModel() const override;
  // Until the texts to enrol are known, not for the takes of a phrase that has no model yet: the
  // enrolment goes on with them.
  bool IsWholeBefore(const PcmBufferList& buffers) const override;
  bool HasEnrolled() const override;

  // Needs a model for every text to enrol. For a voice that is enrolled already, `enrolled` is
  // false and `userId` is its owner; a new one gets a random id.
  ErrorCode IsEnrolled(std::string& userId, bool& enrolled) override;

  // Stores the enrolment for the user whom IsEnrolled has just named, and ends it whatever it
  // answers.
  ErrorCode SaveModel(const std::string& userId) override;
  void AbandonEnrollment() override;
  std::any SaveEnrollment() const override;
  void RestoreEnrollment(const std::any& enrollment) override;

  // Accepts the user who scores best, if above the threshold, and makes them the current user. A
  // rejection leaves the current user as it was.
  Verdict Verify(const PcmBufferList& buffers) override;

  // How the current user scored in the last Verify: an average for each kind of model and text.
  VerificationMap GetVerificationInfo() const override;
  void ClearVerificationInfo() override;

  std::optional<ZunUserInfo> GetCurUserInfo() const override;
  bool RemoveUser(const std::string& userId) override;

 protected:
  // Each phrase is a kind of its own, and free speech the kind "Default".
  ErrorCode EnrollTakes(const PcmBufferList& buffers, EnrolledTakes& takes) override;

 private:
  struct Progress {
    std::map<std::string, std::any> batches;  // By text.
    RvectorUserStore::Enrollment models;
    std::vector<std::shared_ptr<XvectorModel>> tiModels;
  };
  // One user's score against each of their models of one text. Ask IsScore of each.
  using ModelScores = std::map<ModelType, std::vector<float>>;
  // By user id. Only scores.
  using ScoreList = std::map<std::string, float>;
  using ScoreLists = std::map<TextType, ScoreList>;

  static bool CheckNeedProcess(TextAlgType type, const std::string& text);
  ErrorCode CreateInitAlg(const std::string& text, uint32_t enrollNum);
  ErrorCode InitTdAlg(const std::string& text, uint32_t enrollNum);
  ErrorCode InitTiAlg(const std::string& text, uint32_t enrollNum);
  bool ReadModelConfig(const std::string& text);
  ErrorCode CreateAlg(const std::string& text, uint32_t enrollNum, bool isTextIndependent);
  void ClearAlgInfo();

  // Both are null, and have logged so, when the text has none.
  IAlgorithm* FindAlgorithm(const std::string& text) const;
  const XvectorModelConfig* FindModelConfig(const std::string& text) const;

  // In rvector_alg_component_enroll.cpp.
  void GenerateTiEnrollModel();
  ErrorCode CheckEnrolled(const std::string& text, const XvectorModel& model, std::string& owner);
  std::optional<float> GetEnrollCheckThreshold(const std::string& text) const;
  std::string GenerateUserId() const;

  // In rvector_alg_component_verify.cpp.
  // None when the scores could not be computed. A user who has none is left out.
  std::optional<std::map<std::string, ModelScores>> ScoreUsers(const std::string& text,
                                                               IAlgorithm& algorithm,
                                                               const IFeature& feature);
  // Null, and logged, when the text has no algorithm or the network failed.
  std::shared_ptr<IFeature> ExtractFeature(const std::string& text, const PcmBufferInfo& utterance);
  // Empty without a feature. Call it while the users are held still.
  ScoreList GetScoresList(const std::string& text, const IFeature* feature);
  // What the user store reads back of the trusted application.
  TaReading<float> ReadEnrolledInTa(uint32_t index, const std::string& text,
                                    const XvectorModel& model) const;
  std::optional<float> OwnScoreInTa(const std::string& text, const XvectorModel& model) const;
  TaReading<size_t> ReadModelsInTa(uint32_t index) const;
  static std::optional<float> CalcModelsAvgScore(UserModel& user, const std::string& text,
                                                 ModelScores& scores);
  std::optional<ScoreList> GetCandidateScoreList(const ScoreLists& lists,
                                                 BackendFusionStrategy strategy,
                                                 const std::string& tdText) const;
  std::optional<ScoreList> MergeScores(const ScoreList& td, const ScoreList& ti,
                                       const std::string& tdText) const;
  bool VerifyModels(const ScoreList& candidates, BackendFusionStrategy strategy,
                    const PcmBufferInfo& utterance);
  std::optional<float> GetVerifyThreshold(const PcmBufferInfo& utterance, bool learned) const;

  // Set by Init.
  std::optional<ConfigParser> configParser_;
  TextDirParser textDirs_;
  EngineConfig engineConfig_;
  std::unique_ptr<RvectorUserStore> users_;

  // By text.
  std::map<std::string, XvectorModelConfig> modelConfigs_;
  std::map<std::string, std::shared_ptr<IAlgorithm>> algorithms_;
  // The algorithm that Init made for its text, kept out of algorithms_ until InitAlgorithm names
  // that text, so that nothing is enrolled or scored before.
  std::map<std::string, std::shared_ptr<IAlgorithm>>::node_type initAlgorithm_;

  // The enrolment under way.
  std::set<std::string> configuredTexts_;  // The wake-up texts that it has to cover.
  RvectorUserStore::Enrollment enrollModels_;
  std::vector<std::shared_ptr<XvectorModel>> tiEnrollModels_;  // To be averaged into one.
  std::string reEnrollUserId_;

  std::string curUserId_;
  int32_t aecFlag_ = 0;
};

}  // namespace Tonmerk::Zun
