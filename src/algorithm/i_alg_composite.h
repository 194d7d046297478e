#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algorithm/i_alg_component.h"

namespace Tonmerk::Zun {

// A component that answers for several others as one. A subclass fills `children_` before it calls
// Init, and writes Verify, which starts with ClearVerificationInfo if it may skip a child.
class IAlgComposite : public IAlgComponent {
 public:
  // Each child gets the threshold manager of its own type and the configured text.
  ErrorCode Init(const ThresholdManagerMap& thresholdManagers,
                 const AlgorithmConfig& config) override;

  void UpdateState(const ZunId& id, const ZunState& from, const ZunState& to) override;
  void SetParameter(const MediaMeta& meta) override;

  uint32_t NewModelCount() const override;
  // Every child has one, and from the same round of utterances.
  bool HasNewModel() const override;
  bool HasEnrolled() const override;

  // Saves nothing and answers ERROR_CODE_NO_ENROLL_MODEL unless HasNewModel, and the enrolment
  // goes on. Once every child has its model, ends the enrolment whatever it answers.
  ErrorCode SaveModel(const std::string& userId) override;
  void AbandonEnrollment() override;
  std::any SaveEnrollment() const override;
  void RestoreEnrollment(const std::any& enrollment) override;

  VerificationMap GetVerificationInfo() const override;
  void ClearVerificationInfo() override;

  ErrorCode UpdateModel() override;
  ErrorCode ReloadModels() override;
  bool RemoveModel() override;

 protected:
  // The composite decides when an enrolment has enough utterances: at `enrollNum` of them, for
  // every child alike, whatever `isEnd` says. An utterance that any child refuses counts for none
  // of them, so that all children always build their models from the same utterances. A take
  // completes a model once it has completed every child's.
  ErrorCode EnrollTakes(const PcmBufferList& buffers, EnrolledTakes& takes) override;

  // A child's position is its AlgType. An empty entry fails Init.
  std::vector<std::shared_ptr<IAlgComponent>> children_;

 private:
  ErrorCode SaveChildren();
};

}  // namespace Tonmerk::Zun
