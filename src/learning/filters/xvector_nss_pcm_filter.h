#pragma once

#include <map>
#include <memory>
#include <string>

#include "learning/filters/i_pcm_filter.h"
#include "learning/filters/pcm_filter_handlers.h"

namespace Tonmerk::Zun {

class ZunStateManager;

// Sorts utterances into three kinds of material, each for a set of models of its own. An utterance
// goes along a chain of handlers, the most demanding first, until one keeps or refuses it.
class XvectorNssPcmFilter final : public IPcmFilter {
 public:
  // `stateManager` may be null.
  explicit XvectorNssPcmFilter(std::shared_ptr<ZunStateManager> stateManager);

  void Init(const AutoLearnerConfig& config, const TrainPcmPathInfo& paths,
            const std::string& dataDir, const std::string& learnerDir) override;
  ErrorCode UpdatePcm(const PcmBufferInfo& info, const VerificationList& infos,
                      LearnModelType& learnType, ExtraInfo& extraInfo) override;
  bool IsPcmsFull(LearnModelType learnType) const override;
  void ClearTrainDir(LearnModelType learnType) override;

 private:
  const std::shared_ptr<ZunStateManager> stateManager_;
  std::map<LearnModelType, std::unique_ptr<IPcmFilterHandler>> handlers_;  // In the chain's order.
};

}  // namespace Tonmerk::Zun
