#pragma once

#include <string>

#include "learning/filters/i_pcm_filter.h"

namespace Tonmerk::Zun {

// Keeps every utterance that it is given, since the r-vector learners judge them beforehand. The
// recordings go below the learner's directory, into the one that the parameter "set_user_text_dir"
// last named. Until there is one, nothing is stored.
class RvectorPcmFilter final : public IPcmFilter {
 public:
  RvectorPcmFilter() : IPcmFilter(ALG_TYPE_RVECTOR) {}

  void Init(const AutoLearnerConfig& config, const TrainPcmPathInfo& paths,
            const std::string& dataDir, const std::string& learnerDir) override;
  void SetParameter(const MediaMeta& meta) override;
  ErrorCode UpdatePcm(const PcmBufferInfo& info, const VerificationList& infos,
                      LearnModelType& learnType, ExtraInfo& extraInfo) override;

 private:
  std::string learnerDir_;
};

}  // namespace Tonmerk::Zun
