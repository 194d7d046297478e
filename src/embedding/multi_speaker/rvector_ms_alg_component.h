#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "algorithm/i_alg_component.h"
#include "algorithm/i_algorithm.h"
#include "backend/tee/ta_read_back.h"

namespace Tonmerk::Zun {

class ZunModelsMgr;

// The multi-speaker scorer. It enrols up to 128 speakers under ids of the host's choosing, and
// scores an utterance against all of them. It has no threshold: the host decides who spoke.
//
// It serves only the wake-up text that it was initialised with, and follows no state.
class RvectorMSAlgComponent : public IAlgComponent {
 public:
  ErrorCode Init(const ThresholdManagerMap& thresholdManagers,
                 const AlgorithmConfig& config) override;

  // Asked for MetaKey::kGetVerificationInfo, answers the scores of the last Verify:
  //
  //   {"ann": {"Score": 71.5}, "bob": {"Score": -40.25}}
  //
  // Of two utterances the later counts. A speaker who could not be scored has kNoScore or less.
  void GetParameter(const MediaMeta& request, MediaMeta& answer) override;

  // A model that takes have followed is no longer the one to store: they may be another
  // speaker's, and make a model of their own.
  bool HasNewModel() const override { return newModel_ && !HasBatch(); }
  bool HasEnrolled() const override { return newModel_ || HasBatch(); }
  // Leaves both arguments as they are: whose enrolment it is, only SaveModel is told.
  ErrorCode IsEnrolled(std::string& userId, bool& enrolled) override;
  // Replaces the model of a speaker who has one. In the trusted application an id has at most 16
  // bytes. Refused for want of room or for its id, or for takes that followed the model, it keeps
  // the enrolment for a later commit; refused for want of a model, it ends the enrolment, and once
  // the store has been asked to save, the enrolment is over whatever it answers.
  ErrorCode SaveModel(const std::string& speakerId) override;
  bool KeepsEnrollmentForAnotherId() const override { return true; }
  void AbandonEnrollment() override;
  std::any SaveEnrollment() const override;
  void RestoreEnrollment(const std::any& enrollment) override;

  // "Accepted" says only that every utterance was scored, however low.
  Verdict Verify(const PcmBufferList& buffers) override;
  void ClearVerificationInfo() override { verificationInfos_.clear(); }

  // True when nothing of the speaker is left, also for one who never enrolled. In the trusted
  // application, only once it holds nothing of them any more.
  bool RemoveUser(const std::string& speakerId) override;

 protected:
  ErrorCode EnrollTakes(const PcmBufferList& buffers, EnrolledTakes& takes) override;

 private:
  struct Progress {
    std::any batch;
    std::shared_ptr<IModel> model;
  };

  bool HasBatch() const { return algorithm_ && algorithm_->HasBatch(); }
  ErrorCode LoadModels();
  bool ServesText(const PcmBufferInfo& buffer) const;
  bool IsValidSpeakerId(const std::string& speakerId) const;
  // The score of `test` against the speaker's model in the trusted application.
  // What keeps SaveModel from storing the enrolment as `speakerId`'s; success where nothing does.
  ErrorCode RefuseSave(const std::string& speakerId);
  TaReading<float> ReadInTa(std::span<const float> test, const std::string& speakerId) const;
  // What the application holds of the speaker: nothing, or a model, by its score of a test.
  TaReading<float> ReadSpeakerInTa(const std::string& speakerId) const;
  // The reading of a new model's place just before its save, none where nothing is left of a new
  // speaker there. Empty when it cannot be had, and then nothing was stored.
  TaReading<float> ReadBeforeSave(std::span<const float> test, const std::string& speakerId,
                                  bool isNew) const;
  void TakeBackRefusedSave(const std::string& speakerId, bool isNew, TaSaveVerdict verdict) const;

  std::shared_ptr<IAlgorithm> algorithm_;
  std::shared_ptr<ZunModelsMgr> modelsMgr_;  // Null until Init has succeeded.
  std::shared_ptr<IModel> newModel_;         // Enrolled, and not saved yet.
  uint32_t embeddingDim_ = 0;
  VerificationList verificationInfos_;
};

}  // namespace Tonmerk::Zun
