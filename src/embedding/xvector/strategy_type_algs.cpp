// The five score strategies, and the factory that alone knows them.
#include <algorithm>
#include <vector>

#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "embedding/xvector/i_strategy_type_alg.h"
#include "platform/log.h"
#include "utils/make_shared.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;

constexpr char kLogTag[] = "ZUN StrategyTypeAlg";
constexpr char kFactoryLogTag[] = "ZUN StrategyTypeAlgFactory";

std::span<const float> ScoresOf(const VerificationInfo& result, LearnModelType type) {
  const auto found = result.scoresByType.find(type);
  return found == result.scoresByType.end() ? std::span<const float>() : found->second;
}

Verdict Judge(float score, const VerificationInfo& result) {
  if (!IsScore(score)) return {};
  return {Exceeds(score, result.threshold), score};
}

// Cache models hold a voice that may be the owner's, changed. They are on trial while revising.
bool IsRevising(const ZunState& state) { return state.IsLongTerm(L2_STATE_REVISING); }

void KeepCacheScores(VerificationInfo& result) {
  const std::span<const float> scores = ScoresOf(result, LEARN_MODEL_TYPE_CACHE);
  result.cacheScores.assign(scores.begin(), scores.end());
}

// The averaged learned model decides, and has passed by the time this is asked.
class StrategyType1Alg : public IStrategyTypeAlg {
 public:
  Verdict CheckScore(VerificationInfo& result, int32_t /*sensibility*/) const override {
    return {true, result.score};
  }

  std::string GetModelPath(LearnModelType type) const override {
    switch (type) {
      case LEARN_MODEL_TYPE_TEMPLATE:
        return ReadModelPath(TEMPLATE_MODEL_PATH);
      case LEARN_MODEL_TYPE_LEARN:
        return ReadModelPath(LEARN_MODEL_PATH);
      case LEARN_MODEL_TYPE_ALL:
        return ReadModelPath(TEMPLATE_MODEL_PATH) + ReadModelPath(LEARN_MODEL_PATH);
      default:
        return {};
    }
  }
};

// The base of the two strategies to which every model outside the cache is a template.
class TemplateStrategy : public IStrategyTypeAlg {
 public:
  std::string GetModelPath(LearnModelType type) const override {
    return ReadModelPath(type == LEARN_MODEL_TYPE_CACHE ? TEMPLATE_CACHE_MODEL_PATH
                                                        : TEMPLATE_MODEL_PATH);
  }
};

// The average of all models decides.
class StrategyType2Alg : public TemplateStrategy {
 public:
  Verdict CheckScore(VerificationInfo& result, int32_t /*sensibility*/) const override {
    ZUN_LOGI("Separate strategy average score is %{public}f", result.score);
    return Judge(result.score, result);
  }
};

// The enrolment decides, and has passed by the time this is asked. The average is only reported.
class StrategyType3Alg : public TemplateStrategy {
 public:
  Verdict CheckScore(VerificationInfo& result, int32_t /*sensibility*/) const override {
    ZUN_LOGI("United verify %{public}s", result.Passed() ? "succ" : "failed");
    return {true, result.score};
  }
};

// The best model decides, unless the sensibility or the state calls for more care.
class StrategyType4Alg : public IStrategyTypeAlg {
 public:
  Verdict CheckScore(VerificationInfo& result, int32_t sensibility) const override {
    const std::span<const float> templates = ScoresOf(result, LEARN_MODEL_TYPE_TEMPLATE);
    if (templates.empty()) return {};
    const ZunState state = CurrentState();
    if (IsRevising(state)) KeepCacheScores(result);
    result.score = GetAverageScore(templates.subspan(1));

    if (sensibility == 1) {
      const float average = GetAverageScore(templates);
      ZUN_LOGI("all model average score is %{public}f", average);
      return Judge(average, result);
    }
    const float enrolledOrLearned = std::max(templates.front(), result.score);
    if (IsWary(state)) {
      ZUN_LOGI("max score of enroll and learn average is %{public}f", enrolledOrLearned);
      return Judge(enrolledOrLearned, result);
    }
    float best = std::ranges::max(templates);
    if (IsRevising(state) && enrolledOrLearned > autoLearnerConfig_.suspiciousSpeakerThreshold) {
      ZUN_LOGI("use cache model score");
      for (const float score : result.cacheScores) best = std::max(best, score);
    }
    ZUN_LOGI("max score is %{public}f", best);
    return Judge(best, result);
  }

  std::string GetModelPath(LearnModelType type) const override {
    switch (type) {
      case LEARN_MODEL_TYPE_TEMPLATE:
        return ReadModelPath(TEMPLATE_MODEL_PATH);
      case LEARN_MODEL_TYPE_CACHE:
        return ReadModelPath(TEMPLATE_CACHE_MODEL_PATH);
      case LEARN_MODEL_TYPE_ALL:
        return ReadModelPath(TEMPLATE_MODEL_PATH) + ReadModelPath(TEMPLATE_CACHE_MODEL_PATH);
      default:
        return {};
    }
  }

 private:
  // Soon after the enrolment, and with no run of good scores behind it.
  static bool IsWary(const ZunState& state) {
    return state.l1State == L1_STATE_SHORT_TERM && state.l2State == L2_STATE_STABLE &&
           (state.l3State == L3_STATE_INITIAL || state.l3State == L3_STATE_ATTACKING);
  }
};

// The kind of model with the best average decides. Each level of sensibility admits one more kind.
class StrategyType5Alg : public IStrategyTypeAlg {
 public:
  Verdict CheckScore(VerificationInfo& result, int32_t sensibility) const override {
    const bool revising = IsRevising(CurrentState());
    if (revising) KeepCacheScores(result);
    const float enrolled = GetAverageScore(ScoresOf(result, LEARN_MODEL_TYPE_ENROLL));
    const float highAlg = GetAverageScore(ScoresOf(result, LEARN_MODEL_TYPE_HIGH_ALG));
    const float highAsr = GetAverageScore(ScoresOf(result, LEARN_MODEL_TYPE_HIGH_ASR));
    const float cache = GetAverageScore(ScoresOf(result, LEARN_MODEL_TYPE_CACHE));
    result.score = std::max(enrolled, highAlg);
    ZUN_LOGI(
        "enroll score is %{public}f, high alg average score is %{public}f, high asr average score "
        "is %{public}f, low average score is %{public}f",
        enrolled, highAlg, highAsr, cache);
    WritePelmorInfo(result, sensibility);
    if (sensibility < 1 || sensibility > 3) return {};

    float best = sensibility == 1 ? result.score : std::max(result.score, highAsr);
    const bool useCache =
        sensibility == 3 && revising && best > autoLearnerConfig_.suspiciousSpeakerThreshold;
    if (useCache) best = std::max(best, cache);
    ZUN_LOGI(
        "sensibility is %{public}d, %{public}smax score is %{public}f, threshold is %{public}f",
        sensibility, useCache ? "use cache model score, " : "", best, result.threshold);
    return Judge(best, result);
  }

  std::string GetModelPath(LearnModelType type) const override {
    switch (type) {
      case LEARN_MODEL_TYPE_HIGH_ALG:
        return ReadModelPath(HIGH_ALG_MODEL_PATH);
      case LEARN_MODEL_TYPE_HIGH_ASR:
        return ReadModelPath(HIGH_ASR_MODEL_PATH);
      case LEARN_MODEL_TYPE_CACHE:
        return ReadModelPath(TEMPLATE_CACHE_MODEL_PATH);
      case LEARN_MODEL_TYPE_ALL:
        return ReadModelPath(HIGH_ALG_MODEL_PATH) + ReadModelPath(HIGH_ASR_MODEL_PATH) +
               ReadModelPath(TEMPLATE_CACHE_MODEL_PATH);
      default:
        return {};
    }
  }

 private:
  void WritePelmorInfo(const VerificationInfo& result, int32_t sensibility) const {
    if (!historyInfo_) return;
    const std::string counts = std::to_string(ScoresOf(result, LEARN_MODEL_TYPE_HIGH_ALG).size()) +
                               "," +
                               std::to_string(ScoresOf(result, LEARN_MODEL_TYPE_HIGH_ASR).size());
    historyInfo_->UpdateAlgNode(PELMOR_ZUN_INFO, ALG_TYPE_XVECTOR,
                                {{MODEL_NUM, counts}, {SEN, sensibility}});
    historyInfo_->Flush();
  }
};

std::shared_ptr<IStrategyTypeAlg> MakeStrategy(ScoreStrategyType type) {
  switch (type) {
    case SCORE_STRATEGY_LEARN_MODEL:
      return MakeSharedNoThrow<StrategyType1Alg>();
    case SCORE_STRATEGY_SEPARATE:
      return MakeSharedNoThrow<StrategyType2Alg>();
    case SCORE_STRATEGY_UNITED:
      return MakeSharedNoThrow<StrategyType3Alg>();
    case SCORE_STRATEGY_MAX:
      return MakeSharedNoThrow<StrategyType4Alg>();
    case SCORE_STRATEGY_NSS:
      return MakeSharedNoThrow<StrategyType5Alg>();
  }
  ZUN_LOG(kError, kFactoryLogTag, "unknown strategy type: %{public}d", type);
  return nullptr;
}

}  // namespace

std::shared_ptr<IStrategyTypeAlg> StrategyTypeAlgFactory::CreateStrategyTypeAlg(
    ScoreStrategyType type) {
  auto strategy = MakeStrategy(type);
  if (strategy) {
    ZUN_LOG(kInfo, kFactoryLogTag, "create strategy type alg success");
  } else {
    ZUN_LOG(kError, kFactoryLogTag, "create strategy type alg failed");
  }
  return strategy;
}

}  // namespace Tonmerk::Zun
