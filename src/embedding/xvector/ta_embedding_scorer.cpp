#include "embedding/xvector/ta_embedding_scorer.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "config/constants.h"
#include "embedding/pipeline/kaldi_model_files.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN IvectorImplement";

// What the trusted application is given, whatever the configuration has for local scoring.
constexpr double kPldaSmoothing = 0.1;

constexpr int32_t kTextIndependentSlot = 2;

// An r-vector entry nearer to 0 than this stands for no model.
constexpr float kSmallestRvectorScore = 1e-6F;

std::optional<Plda> GetPldaModelInfo(const std::string& path, size_t embeddingDim) {
  ZUN_LOGI("Get Plda model info");
  if (embeddingDim != PldaModelInfo::kDim) {
    ZUN_LOGE("Embedding dimension does not fit the plda block, dim: %{public}zu", embeddingDim);
    return std::nullopt;
  }
  return LoadPldaModel(path, embeddingDim, kPldaSmoothing, kLogTag);
}

void FillPldaModelInfo(const Plda& plda, PldaModelInfo& block) {
  std::ranges::copy(plda.Mean(), block.mean);
  for (size_t row = 0; row < PldaModelInfo::kDim; ++row) {
    std::ranges::copy(plda.Transform().Row(row), block.transform[row]);
  }
  std::ranges::copy(plda.Psi(), block.psi);
  std::ranges::copy(plda.Offset(), block.offset);
}

UserScores ParseRvectorScores(const RvectorScores& reply, int32_t textSlot) {
  UserScores byUser;
  for (int32_t user = 0; user < std::ssize(reply); ++user) {
    const std::span scores = reply[user].scores[textSlot];
    for (int32_t entry = 0; entry < std::ssize(scores); ++entry) {
      const auto score = static_cast<float>(scores[entry]);
      if (!IsScore(score) || std::abs(score) < kSmallestRvectorScore) continue;
      ZUN_LOGI("calc score:%{public}f, i:%{public}d, textType:%{public}d, j:%{public}d", score,
               user, textSlot, entry);
      byUser[user + 1].emplace_back(
          entry == 0 ? Constants::ENROLL_MODEL_NAME : Constants::LEARN_MODEL_NAME, score);
    }
  }
  return byUser;
}

float GetModelScore(const RvectorMsCaScoreInfo& reply, const IModel& model) {
  for (uint32_t index = 0; index < reply.count; ++index) {
    const RvectorMsCaScoreInfo::Entry& entry = reply.entries[index];
    if (entry.valid != 1 || entry.id != model.id || FromTaModelId(entry.modelId) != model.modelId) {
      continue;
    }
    ZUN_LOGI("get model score: idx: %{public}u, %{public}lf", index, entry.score);
    return static_cast<float>(entry.score);
  }
  return kNoAverage;
}

double Dot(std::span<const float> a, std::span<const float> b) {
  return std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
}

// As the application scales an embedding before scoring it: to a length of 1, or of the square root
// of its dimension. Empty for one without a length.
std::vector<float> Normalized(std::span<const float> embedding, bool sqrtDim) {
  const double squaredLength = sqrtDim ? static_cast<double>(embedding.size()) : 1.0;
  const double norm = std::sqrt(Dot(embedding, embedding) / squaredLength);
  if (!std::isnormal(norm)) return {};
  std::vector<float> normalized;
  normalized.reserve(embedding.size());
  for (const float value : embedding) normalized.push_back(static_cast<float>(value / norm));
  return normalized;
}

}  // namespace

std::unique_ptr<TaEmbeddingScorer> TaEmbeddingScorer::Create(IZunCa& zunCa,
                                                             const XvectorModelConfig& modelConfig,
                                                             const std::string& pldaPath) {
  std::optional<Plda> plda;
  if (modelConfig.iVectorScoreAlgType != SCORE_ALG_COSINE) {
    plda = GetPldaModelInfo(pldaPath, modelConfig.EmbeddingDim());
    // A block of zeros would be answered with a number, the same for every voice.
    if (!plda) return nullptr;
  }
  return std::unique_ptr<TaEmbeddingScorer>(
      new TaEmbeddingScorer(zunCa, modelConfig, std::move(plda)));
}

TaEmbeddingScorer::TaEmbeddingScorer(IZunCa& zunCa, const XvectorModelConfig& modelConfig,
                                     std::optional<Plda> plda)
    : zunCa_(zunCa),
      scoreAlgType_(modelConfig.iVectorScoreAlgType),
      divideBySqrtDim_(modelConfig.enableScoreCfg.divideBySqrtDim),
      modelWeightAdpt_(modelConfig.modelWeightAdpt),
      plda_(std::move(plda)) {}

template <typename Request>
Request& TaEmbeddingScorer::Prepare(std::unique_ptr<Request>& request, Counts counts) const {
  if (!plda_) ZUN_LOGI("no plad info");
  if (!request) {
    request = std::make_unique<Request>();
    if (plda_) FillPldaModelInfo(*plda_, request->plda);
    request->scoreAlgType = scoreAlgType_;
    request->sqrtDimFlag = divideBySqrtDim_ ? 1 : 0;
  }
  request->enrollNum = static_cast<int32_t>(counts.enrollNum);
  request->corpusNum = static_cast<int32_t>(counts.corpusNum);
  return *request;
}

const RvectorInfo& TaEmbeddingScorer::GenerateRvectorInfo(Counts counts, int32_t textSlot) {
  RvectorInfo& request = Prepare(rvectorRequest_, counts);
  request.textType = textSlot;
  return request;
}

std::optional<XvectorScores> TaEmbeddingScorer::ScoreXvectors(std::span<const float> test,
                                                              Counts counts, bool weighted) {
  XvectorModelInfo& request = Prepare(xvectorRequest_, counts);
  request.modelWeightAdpt = weighted ? modelWeightAdpt_ : 0;
  return zunCa_.XvectorGetScore(test, request);
}

std::optional<UserScores> TaEmbeddingScorer::ScoreUsers(std::span<const float> test, Counts counts,
                                                        int32_t textSlot) {
  if (static_cast<size_t>(textSlot) >= RvectorScoreInfo::kTextSlots) {
    ZUN_LOGE("param is invalid");
    return std::nullopt;
  }
  const auto reply = zunCa_.RvectorGetScore(test, GenerateRvectorInfo(counts, textSlot));
  if (!reply) {
    ZUN_LOGE("rvector scores is null");
    return std::nullopt;
  }
  return ParseRvectorScores(*reply, textSlot);
}

std::vector<float> TaEmbeddingScorer::ScoreSpeakers(std::span<const float> test, Counts counts,
                                                    const ModelList& models) {
  const auto reply =
      zunCa_.RvectorMsGetScore(test, GenerateRvectorInfo(counts, kTextIndependentSlot));
  if (!reply) {
    ZUN_LOGE("ivector ms get score failed");
    return {};
  }
  std::vector<float> scores;
  scores.reserve(models.size());
  for (const auto& model : models) scores.push_back(GetModelScore(*reply, *model));
  return scores;
}

std::optional<float> TaEmbeddingScorer::OwnScore(std::span<const float> embedding,
                                                 Counts counts) const {
  const bool cosine = scoreAlgType_ == SCORE_ALG_COSINE;
  const std::vector<float> normalized = Normalized(embedding, !cosine || divideBySqrtDim_);
  if (normalized.empty()) return std::nullopt;
  if (cosine) return static_cast<float>(Dot(normalized, normalized));
  if (!plda_) return std::nullopt;
  const auto speaker = plda_->PrepareSpeaker(normalized, counts.enrollNum);
  const auto test = plda_->PrepareTest(normalized);
  if (!speaker || !test) return std::nullopt;
  const std::optional<double> score = Plda::Score(*speaker, *test);
  if (!score) return std::nullopt;
  return static_cast<float>(*score);
}

}  // namespace Tonmerk::Zun
