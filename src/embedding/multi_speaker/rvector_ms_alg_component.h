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

  ErrorCode Enroll(const PcmBufferList& buffers) override;
  uint32_t NewModelCount() const override { return newModelCount_; }
  // Leaves both arguments as they are: whose enrolment it is, only SaveModel is told.
  ErrorCode IsEnrolled(std::string& userId, bool& enrolled) override;
  // Replaces the model of a speaker who has one. In the trusted application an id has at most 16
  // bytes. Refused for want of room or for its id, it keeps the enrolment for a later commit;
  // once the store has been asked to save, the enrolment is over whatever it answers.
  ErrorCode SaveModel(const std::string& speakerId) override;
  void AbandonEnrollment() override;

  // "Accepted" says only that every utterance was scored, however low.
  Verdict Verify(const PcmBufferList& buffers) override;
  void ClearVerificationInfo() override { verificationInfos_.clear(); }

  // True when nothing of the speaker is left, also for one who never enrolled. In the trusted
  // application, only once it holds nothing of them any more.
  bool RemoveUser(const std::string& speakerId) override;

 private:
  ErrorCode EnrollEach(const PcmBufferList& buffers);
  ErrorCode LoadModels();
  bool ServesText(const PcmBufferInfo& buffer) const;
  bool IsValidSpeakerId(const std::string& speakerId) const;
  // The score of `test` against the speaker's model in the trusted application.
  TaReading<float> ReadInTa(std::span<const float> test, const std::string& speakerId) const;

  std::shared_ptr<IAlgorithm> algorithm_;
  std::shared_ptr<ZunModelsMgr> modelsMgr_;  // Null until Init has succeeded.
  std::shared_ptr<IModel> newModel_;         // Enrolled, and not saved yet.
  uint32_t newModelCount_ = 0;
  uint32_t embeddingDim_ = 0;
  VerificationList verificationInfos_;
};

}  // namespace Tonmerk::Zun
