#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "algorithm/i_alg_component.h"
#include "algorithm/verification_info.h"
#include "config/auto_learner_config.h"
#include "config/i_zun_state_observer.h"
#include "zun/error_code.h"

namespace Tonmerk::Zun {

class HistoryInfoMgr;

// The mean of `scores`, summed in order; kNoAverage when there is none. Unlike MeanScore it takes
// every value as it stands, so a kNoScore among them drags the mean down with it.
float GetAverageScore(std::span<const float> scores);

// A score strategy: how the scores of the enrolled and the learned x-vector models become one
// verdict, and so which learned models matter. UpdateState may come from any thread; all else comes
// from one at a time, Init first.
class IStrategyTypeAlg : public IZunStateObserver {
 public:
  // Fails when `dataDir` has no history.
  ErrorCode Init(const AutoLearnerConfig& config, const std::string& dataDir);

  ZunId GetZunId() const override { return zunId_; }

  // Judges the learned models' `result`, whose `score` and `cacheScores` it may change. In its
  // `scoresByType` the enrolment's score is the only one of LEARN_MODEL_TYPE_ENROLL and the first
  // of LEARN_MODEL_TYPE_TEMPLATE.
  virtual Verdict CheckScore(VerificationInfo& result, int32_t sensibility) const = 0;

  // The trusted application's models of `type` as the history lists them now, each preceded by "#".
  // Empty when there are none, or the strategy has no use for them.
  virtual std::string GetModelPath(LearnModelType type) const = 0;

 protected:
  // The list under one of the history's keys.
  std::string ReadModelPath(const char* key) const;

  AutoLearnerConfig autoLearnerConfig_;
  std::shared_ptr<HistoryInfoMgr> historyInfo_;  // Null until Init has succeeded.

 private:
  ZunId zunId_;
};

class StrategyTypeAlgFactory {
 public:
  // Empty when there is no such strategy or no memory.
  static std::shared_ptr<IStrategyTypeAlg> CreateStrategyTypeAlg(ScoreStrategyType type);
};

}  // namespace Tonmerk::Zun
