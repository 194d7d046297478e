#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/model_config.h"
#include "learning/i_learner_composite.h"

namespace Tonmerk::Zun {

class RvectorLearner;

// The learner of the r-vector scorer. It has a child for the wake-up text, for free speech or for
// both, as "TextAlgType" says, and lets them see only clean utterances that scored high.
class RvectorLearnerComposite : public ILearnerComposite {
 public:
  RvectorLearnerComposite() : ILearnerComposite(nullptr) {}

  ErrorCode Init(const std::string& configDir, const std::string& dataDir, const std::string& text,
                 bool nnetModelEncrypted) override;
  void SetParameter(const MediaMeta& meta) override;

  ErrorCode AutoLearn(const PcmBufferList& buffers, const VerificationMap& infosByKey,
                      ExtraInfo& extraInfo) override;

  // Re-learns each phrase that the request lists, then free speech. All are tried, and the answer
  // is a failure if any of them failed.
  ErrorCode ReLearn(const MediaMeta& meta) override;

  // Deletes the user's tree. The registry and the trusted application are the scorer's to clear.
  void RemoveUser(const std::string& userId) override;

 private:
  ErrorCode InitLearner(const std::string& text, bool nnetModelEncrypted);
  bool AddAlgorithm(RvectorLearner& learner);
  bool SwitchText(RvectorLearner& learner, const std::string& text);
  bool ReLearnProcess(const MediaMeta& meta, const std::vector<std::string>& phrases);

  bool IsPcmValid(const PcmBufferList& buffers, const VerificationMap& infosByKey) const;
  bool CheckText(const PcmBufferList& buffers) const;
  bool CheckSnr(const PcmBufferList& buffers) const;
  bool CheckScore(const VerificationMap& infosByKey) const;

  XvectorModelConfig xvectorModelConfig_;
  int32_t aecFlag_ = 0;

  // The first of learners_ of each kind, where the configuration has one. Free speech as the
  // engine's text, with both kinds configured, makes two of that kind.
  std::shared_ptr<RvectorLearner> phraseLearner_;
  std::shared_ptr<RvectorLearner> freeSpeechLearner_;

  // By text, for the texts of Init. Each takes up one of the NPU's few network computers, so that
  // of another phrase lasts only while the phrase is re-learned.
  std::map<std::string, std::shared_ptr<IAlgorithm>> algorithmMap_;
};

}  // namespace Tonmerk::Zun
