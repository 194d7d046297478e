#pragma once

#include <memory>
#include <string>

#include "learning/i_learner_composite.h"

namespace Tonmerk::Zun {

// The fused scorer's learner: a GMM learner and an x-vector learner. Before they see an utterance
// it judges, from the scores of both, what the x-vector filter may do with it.
class GmmXvectorLearnerComposite final : public ILearnerComposite {
 public:
  using ILearnerComposite::ILearnerComposite;

  ErrorCode Init(const std::string& configDir, const std::string& dataDir, const std::string& text,
                 bool nnetModelEncrypted) override;
  ErrorCode AutoLearn(const PcmBufferList& buffers, const VerificationMap& infosByKey,
                      ExtraInfo& extraInfo) override;

 private:
  // Never PCM_ATTRIBUTE_UNDECIDED.
  PcmAttributeType JudgePcmAttributeType(const VerificationMap& infosByKey) const;

  AutoLearnerConfig gmmConfig_;
  AutoLearnerConfig xvectorConfig_;
};

}  // namespace Tonmerk::Zun
