#pragma once

#include <string>

#include "learning/filters/i_pcm_filter.h"
#include "learning/filters/recording_queue.h"

namespace Tonmerk::Zun {

// Keeps what the x-vector templates do not cover yet. An utterance from afar, or one of whose
// speaker the fused learner is unsure, serves only for a cache model, and only while the owner's
// voice seems to be changing.
class XvectorPcmFilter final : public IPcmFilter {
 public:
  XvectorPcmFilter() : IPcmFilter(ALG_TYPE_XVECTOR) {}

  void Init(const AutoLearnerConfig& config, const TrainPcmPathInfo& paths,
            const std::string& dataDir, const std::string& learnerDir) override;
  ErrorCode UpdatePcm(const PcmBufferInfo& info, const VerificationList& infos,
                      LearnModelType& learnType, ExtraInfo& extraInfo) override;
  bool IsPcmsFull(LearnModelType learnType) const override;
  void ClearTrainDir(LearnModelType learnType) override;

 private:
  void RefreshPcmQueue() override;
  bool IsScoreExceedMax(const VerificationList& infos) const;
  bool UpdateTrainCachePcm(const PcmBufferInfo& info);

  RecordingQueue cacheTrainHighQueue_;
  RecordingQueue cacheTrainLowQueue_;
};

}  // namespace Tonmerk::Zun
