#include "learning/filters/rvector_pcm_filter.h"

#include "utils/meta_keys.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN RvectorPcmFilter";

}  // namespace

void RvectorPcmFilter::Init(const AutoLearnerConfig& config, const TrainPcmPathInfo& /*paths*/,
                            const std::string& dataDir, const std::string& learnerDir) {
  Configure(config, dataDir);
  learnerDir_ = learnerDir;
}

void RvectorPcmFilter::SetParameter(const MediaMeta& meta) {
  IPcmFilter::SetParameter(meta);
  if (const auto userTextDir = meta.GetString(MetaKey::kUserTextDir)) {
    InitPcmQueue(TrainPcmPathInfo::Below(learnerDir_ + *userTextDir));
  }
}

ErrorCode RvectorPcmFilter::UpdatePcm(const PcmBufferInfo& info, const VerificationList& /*infos*/,
                                      LearnModelType& /*learnType*/, ExtraInfo& /*extraInfo*/) {
  RefreshPcmQueue();
  return StorePcm(info, kLogTag);
}

}  // namespace Tonmerk::Zun
