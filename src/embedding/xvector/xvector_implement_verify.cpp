// Scoring an utterance against models, here or in the trusted application.
#include <algorithm>
#include <cmath>
#include <utility>

#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "embedding/xvector/npu_statistics.h"
#include "embedding/xvector/xvector_feature.h"
#include "embedding/xvector/xvector_implement.h"
#include "embedding/xvector/xvector_model.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN IvectorImplement";

// Bounds both the learnings merged into the averaged model and the utterances behind each.
constexpr uint32_t kMaxCorpusFactor = 100;

// Bounds the slots read from a reply, and also how many models may join a blend computed here.
constexpr size_t kSlots = std::tuple_size_v<XvectorScores>;

// A weighted model is a blend of the learned models of one kind, in which those that the utterance
// scored better against weigh more.
struct WeightedKind {
  LearnModelType source;
  LearnModelType weighted;
  size_t slot;  // In the trusted application's reply.
};

// The order here is also the order in which weighted results follow those of the models.
constexpr WeightedKind kWeightedKinds[] = {
    {LEARN_MODEL_TYPE_HIGH_ALG, LEARN_MODEL_TYPE_HIGH_ALG_WEIGHTED, kHighAlgWeightedSlot},
    {LEARN_MODEL_TYPE_HIGH_ASR, LEARN_MODEL_TYPE_HIGH_ASR_WEIGHTED, kHighAsrWeightedSlot},
};

// A kind without models has a total of 0, so this limit also keeps the shares from being divided
// by zero.
constexpr float kSmallestTotalWeight = 1e-6F;

// From 0 to 1 for a cosine.
double WeightOf(float score) { return std::pow((score + 1.0) * 0.5, 4); }

// Empty for a model of another scorer, which then gives no score.
std::span<const float> EmbeddingOf(const IModel& model) {
  // The span looks into the model's own vector, so it holds only while the model lives and its
  // embedding is not resized.
  const auto* embedded = dynamic_cast<const XvectorModel*>(&model);
  return embedded != nullptr ? std::span(embedded->embedding) : std::span<const float>();
}

// The scoring loops dereference each entry unchecked, so one null model refuses the whole list.
bool AreModels(const ModelList& models) {
  return !models.empty() && std::ranges::find(models, nullptr) == models.end();
}

// Where the trusted application's reply has the score of one of `count` models.
size_t SlotOf(size_t position, size_t count, const std::optional<AutoLearnerConfig>& learning) {
  // Slot 0 serves a lone model whatever the strategy, and any list when there is no learning
  // config.
  if (!learning || count == 1) return 0;
  // Three models normally read slots 0, 1 and 2; under SCORE_STRATEGY_LEARN_MODEL all three read
  // slot 1.
  return learning->scoreStrategy == SCORE_STRATEGY_LEARN_MODEL ? 1 : position;
}

VerificationInfo ResultOf(const IModel& model, float score) {
  VerificationInfo result(model.name, score);
  result.modelType = model.modelType;
  result.id = model.id;
  result.modelId = model.modelId;
  return result;
}

// No single model stands behind a blend, so the name is empty and modelType alone tells the result
// apart.
VerificationInfo ResultOf(const WeightedKind& kind, float score) {
  VerificationInfo result("", score);
  result.modelType = kind.weighted;
  return result;
}

}  // namespace

VerificationList XvectorImplement::Verify(std::span<const int16_t> samples,
                                          const FilterCfgInfo& filterCfg, const ModelList& models) {
  if (!IsInitialized("verify")) return {};
  if (!AreModels(models)) {
    ZUN_LOGE("The verify model is invalid");
    return {};
  }
  KaldiComputeVectorOpts opts = ComputeOpts(filterCfg);
  if (historyInfo_) {
    // The callback reaches historyInfo_ through `this`, so it must not run once this object is
    // gone.
    opts.statusCallback = [this](auto status) { WriteNpuComputeAsyncRet(*historyInfo_, status); };
  } else {
    // Without the history only the compute status goes unrecorded; the verification itself carries
    // on.
    ZUN_LOGE("Failed to Write npu compute result, history info is null");
  }
  const auto test = ComputeTest(samples, opts);
  return test ? Score(*test, models, modelConfig_.modelWeightAdpt != 0) : VerificationList();
}

VerificationList XvectorImplement::VerifyFeature(const IFeature& feature, const ModelList& models) {
  if (!IsInitialized("verify with feature")) return {};
  const auto* embedded = dynamic_cast<const XvectorFeature*>(&feature);
  if (embedded == nullptr || !AreModels(models)) {
    ZUN_LOGE("The verify model is invalid");
    return {};
  }
  // The trusted application keeps the multi-speaker models in a store of their own. A failed
  // command gives no list, which tells it from a list of no scores.
  if (taScorer_ && config_.algType == ALG_TYPE_RVECTOR_MS) {
    const std::vector<float> scores =
        taScorer_->ScoreSpeakers(embedded->xvector, {config_.enrollNum, learnCorpusStep_}, models);
    // The loop below indexes the scores by model, so a reply of any other length is refused whole.
    if (scores.size() != models.size()) return {};
    VerificationList results;
    for (size_t i = 0; i < models.size(); ++i) results.push_back(ResultOf(*models[i], scores[i]));
    return results;
  }
  // Weighted results are left out here even when modelWeightAdpt asks Verify for them.
  return Score(embedded->xvector, models, /*weighted=*/false);
}

std::optional<UserScores> XvectorImplement::VerifyFeatureInTa(const IFeature& feature,
                                                              int32_t textIndex) {
  // IsInitialized is not asked here: a missing taScorer_ is what refuses the call.
  const auto* embedded = dynamic_cast<const XvectorFeature*>(&feature);
  if (embedded == nullptr) {
    ZUN_LOGE("param is invalid");
    return std::nullopt;
  }
  if (!taScorer_) {
    ZUN_LOGE("pointer is null");
    return std::nullopt;
  }
  return taScorer_->ScoreUsers(embedded->xvector, {config_.enrollNum, learnCorpusStep_}, textIndex);
}

std::optional<float> XvectorImplement::OwnScoreInTa(std::span<const float> embedding) const {
  if (!taScorer_) return std::nullopt;
  return taScorer_->OwnScore(embedding, {config_.enrollNum, learnCorpusStep_});
}

VerificationList XvectorImplement::VerifyWithRvectorMs(std::span<const int16_t> samples,
                                                       const FilterCfgInfo& filterCfg,
                                                       const ModelList& models) {
  if (!IsInitialized("verify")) return {};
  if (!AreModels(models)) {
    ZUN_LOGE("verify models is empty");
    return {};
  }
  ZUN_LOGI("Ivector ms verify start");
  // The options go in as ComputeOpts gives them, without the status callback that Verify adds.
  const auto test = ComputeTest(samples, ComputeOpts(filterCfg));
  if (!test) return {};

  VerificationList results;
  if (taScorer_) {
    const std::vector<float> scores =
        taScorer_->ScoreSpeakers(*test, {config_.enrollNum, learnCorpusStep_}, models);
    if (scores.size() != models.size()) return {};
    for (size_t i = 0; i < models.size(); ++i) results.push_back(ResultOf(*models[i], scores[i]));
  } else {
    // A model that cannot be scored still gets an entry with kNoScore here, whereas a failed
    // command in the branch above empties the whole list.
    results = ScoreLocally(*test, models);
  }
  ZUN_LOGI("Ivetor ms verify success");
  return results;
}

std::optional<std::vector<float>> XvectorImplement::ComputeTest(
    std::span<const int16_t> samples, const KaldiComputeVectorOpts& opts) {
  std::vector<float> embedding;
  if (kaldiAlg_->ComputeXvector(samples, opts, embedding) == ERROR_CODE_SUCCESS) return embedding;
  ZUN_LOGE("Computer ivector failed");
  return std::nullopt;
}

// The utterances behind a model, as far as its name tells.
uint32_t XvectorImplement::GetCorpusNum(const IModel& model) const {
  if (model.name == Constants::ENROLL_MODEL_NAME) return config_.enrollNum;
  // Any name but the enrolled and the averaged model's counts as one learned template, made from
  // learnCorpusStep_ utterances.
  if (model.name != Constants::LEARN_MODEL_NAME) return learnCorpusStep_;
  if (!historyInfo_) {
    ZUN_LOGE("Get corpus from json file failed");
    return kDefaultCorpusStep;
  }
  // The averaged model grows with its learnings. With enrollNum 3 and a step of 3, 5 learnings
  // give 3 + 3 * 5 = 18, while 250 are capped at 100 and give 303. The two caps keep the product
  // at 10000 or less, so it cannot overflow.
  const auto learnings = static_cast<uint32_t>(historyInfo_->ReadInt(Constants::LEARN_MODEL_NAME));
  return config_.enrollNum +
         std::min(learnCorpusStep_, kMaxCorpusFactor) * std::min(learnings, kMaxCorpusFactor);
}

VerificationList XvectorImplement::Score(std::span<const float> test, const ModelList& models,
                                         bool weighted) {
  // The trusted application's scorer takes precedence, and its reply already brings the weighted
  // scores along.
  if (taScorer_) return ScoreInTa(test, models, weighted);
  VerificationList results = ScoreLocally(test, models);
  // This must follow ScoreLocally, because the weights are computed from the scores in `results`.
  if (weighted) AppendWeightedScores(test, models, results);
  return results;
}

VerificationList XvectorImplement::ScoreLocally(std::span<const float> test,
                                                const ModelList& models) {
  // The utterance is prepared once and then compared with all the models.
  const auto prepared = kaldiAlg_->PrepareTest(test);
  VerificationList results;
  results.reserve(models.size());
  for (const auto& model : models) {
    // If the preparation failed, the models still get entries with kNoScore, so that results[i]
    // keeps belonging to models[i]. AppendWeightedScores relies on that.
    const std::optional<float> score =
        prepared ? kaldiAlg_->ScoreModel(*prepared, EmbeddingOf(*model), GetCorpusNum(*model))
                 : std::nullopt;
    results.push_back(ResultOf(*model, score.value_or(kNoScore)));
  }
  return results;
}

void XvectorImplement::AppendWeightedScores(std::span<const float> test, const ModelList& models,
                                            VerificationList& results) const {
  for (const WeightedKind& kind : kWeightedKinds) {
    std::vector<std::pair<std::span<const float>, double>> weights;
    float total = 0;
    // The bound is the number of models, not of results, since the first kind may already have
    // appended its blend to `results`.
    for (size_t i = 0; i < std::min(models.size(), kSlots); ++i) {
      if (results[i].modelType != kind.source) continue;
      const double weight = WeightOf(results[i].score);
      // One missing score, or a weight outside the range above 0 and up to 1, ends the work for
      // the remaining kinds too; a blend appended earlier stays. A cosine of -1 has weight 0 and
      // so stops here.
      if (!IsScore(results[i].score) || weight <= 0 || weight > 1) return;
      weights.emplace_back(EmbeddingOf(*models[i]), weight);
      total += static_cast<float>(weight);
    }
    if (total < kSmallestTotalWeight) continue;

    // Having a score, each of these models is as long as `test`.
    std::vector<float> blend(test.size());
    // Scores of 0.6 and 0.2 weigh 0.8^4 = 0.4096 and 0.6^4 = 0.1296. The total is 0.5392, so the
    // shares are about 0.76 and 0.24 and add up to 1.
    for (const auto& [embedding, weight] : weights) {
      const auto share = static_cast<float>(weight / total);
      for (size_t i = 0; i < blend.size(); ++i) blend[i] += share * embedding[i];
    }
    // The blend is scored like a model of its own, and a failure is reported as kNoScore instead
    // of being dropped.
    results.push_back(ResultOf(kind, kaldiAlg_->GetScore(test, blend, 0).value_or(kNoScore)));
  }
}

VerificationList XvectorImplement::ScoreInTa(std::span<const float> test, const ModelList& models,
                                             bool weighted) {
  // The request has room for one count, so a lone model sends its own and a longer list sends the
  // learning step for all.
  const uint32_t corpusNum = models.size() == 1 ? GetCorpusNum(*models.front()) : learnCorpusStep_;
  // The models themselves are not passed along; the reply is matched to them by slot alone.
  const auto reply = taScorer_->ScoreXvectors(test, {config_.enrollNum, corpusNum}, weighted);
  // A failed command does not return early: the loop below still gives each model an entry, with
  // kNoScore.
  if (!reply) ZUN_LOGE("history info or score is nullptr");
  if (reply && !autoLearnerConfig_) ZUN_LOGI("learn config is nullptr");

  // With weighting on, the slots from kHighAlgWeightedSlot upwards are not read as scores of
  // models.
  const size_t modelSlots = weighted ? kHighAlgWeightedSlot : kSlots;
  VerificationList results;
  for (size_t position = 0; position < models.size(); ++position) {
    const size_t slot = SlotOf(position, models.size(), autoLearnerConfig_);
    float score = kNoScore;
    // A list longer than the reply allows keeps its surplus models, unscored, rather than reading
    // past the slots.
    if (slot >= modelSlots) {
      ZUN_LOGE("index is out of range, index is %{public}d", static_cast<int>(slot));
    } else if (reply) {
      score = static_cast<float>((*reply)[slot]);
    }
    results.push_back(ResultOf(*models[position], score));
  }
  if (weighted && reply) {
    // A PLDA request ends before its weighting flag, so a long list runs on into these slots.
    const size_t filled = modelConfig_.iVectorScoreAlgType == SCORE_ALG_COSINE ? 0 : models.size();
    // Outside cosine scoring, a blend in slot s is reported only for a list of at most s models; a
    // longer list gets kNoScore for it.
    for (const WeightedKind& kind : kWeightedKinds) {
      results.push_back(
          ResultOf(kind, kind.slot < filled ? kNoScore : static_cast<float>((*reply)[kind.slot])));
    }
  }
  return results;
}

}  // namespace Tonmerk::Zun
