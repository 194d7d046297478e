// The links of the NSS filter's chain. For one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "algorithm/pcm_buffer_info.h"
#include "config/auto_learner_config.h"
#include "config/zun_state.h"
#include "learning/extra_info.h"
#include "learning/filters/recording_queue.h"
#include "zun/error_code.h"

namespace Tonmerk::Zun {

class ZunStateManager;

// Gathers the recordings for one kind of model.
class IPcmFilterHandler {
 public:
  // What the handlers of one filter share. It outlives them, and its sensibility may change.
  struct Context {
    const AutoLearnerConfig& config;
    std::shared_ptr<ZunStateManager> stateManager;  // May be null.
    ZunId zunId;
  };

  virtual ~IPcmFilterHandler() = default;

  // Success when the utterance was kept, ERROR_CODE_TRY_NEXT when it is not of this handler's kind,
  // ERROR_CODE_PCM_REJECTED when it is of use to none. May post a state event.
  virtual ErrorCode UpdatePcm(const PcmBufferInfo& info, const ExtraInfo& scores,
                              const ZunState& state) = 0;

  bool IsPcmsFull() const { return pcmQueue_.IsFull(); }
  void Clear() { pcmQueue_.DeleteAll(); }

 protected:
  // How a handler's doings appear in the log and the history.
  struct Labels {
    const char* logTag;
    const char* material;
    const char* countKey;
    const char* timeKey;
  };

  // When an utterance adds nothing to the models of a kind.
  struct Redundancy {
    LearnModelType kind;
    float enrollScoreLimit;
    float modelRatio;
    float modelThreshold;
  };

  IPcmFilterHandler(Context context, const Labels& labels, const std::string& dir,
                    uint32_t capacity);

  const AutoLearnerConfig& Config() const { return context_.config; }

  // Whether the best average among the models of `kinds` is above `threshold`.
  bool CheckFinalScore(const ExtraInfo& scores, std::span<const LearnModelType> kinds,
                       float threshold) const;
  // A redundant utterance shows that the models still fit, and the state machine is told so.
  ErrorCode StoreUnlessRedundant(const PcmBufferInfo& info, const ExtraInfo& scores,
                                 const Redundancy& rule);
  ErrorCode Store(const PcmBufferInfo& info);

 private:
  void WritePcmInfo(const std::string& stamp) const;

  const Context context_;
  const Labels labels_;
  RecordingQueue pcmQueue_;
};

// Utterances that score high.
class HighAlgPcmFilterHandler final : public IPcmFilterHandler {
 public:
  HighAlgPcmFilterHandler(const Context& context, const std::string& dir);
  ErrorCode UpdatePcm(const PcmBufferInfo& info, const ExtraInfo& scores,
                      const ZunState& state) override;
};

// Utterances that score well enough, and of whose phrase speech recognition was sure.
class HighAsrPcmFilterHandler final : public IPcmFilterHandler {
 public:
  HighAsrPcmFilterHandler(const Context& context, const std::string& dir);
  ErrorCode UpdatePcm(const PcmBufferInfo& info, const ExtraInfo& scores,
                      const ZunState& state) override;
};

// Utterances of a middling score, for a cache model: only at the highest sensibility, and while the
// owner's voice seems to be changing. The end of the chain.
class LowPcmFilterHandler final : public IPcmFilterHandler {
 public:
  LowPcmFilterHandler(const Context& context, const std::string& dir);
  ErrorCode UpdatePcm(const PcmBufferInfo& info, const ExtraInfo& scores,
                      const ZunState& state) override;
};

}  // namespace Tonmerk::Zun
