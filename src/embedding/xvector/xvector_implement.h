/*
 * Turns audio samples or ready features into models, features and lists of scores through one
 * embedding pipeline. Embeddings for a model gather in a batch that outlives a single call, and
 * the caller can reset, save or restore it; scoring leaves the batch alone. Scores come from the
 * trusted application when its scorer is present, and otherwise from the pipeline held here. Init
 * has to come first.
 */
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "algorithm/algorithm_config.h"
#include "algorithm/i_feature.h"
#include "algorithm/i_model.h"
#include "algorithm/verification_info.h"
#include "config/auto_learner_config.h"
#include "embedding/pipeline/kaldi_algorithm.h"
#include "embedding/xvector/ta_embedding_scorer.h"

namespace Tonmerk::Zun {

// A shared_ptr may hold these two while they are incomplete, but the unique_ptr members need their
// full types wherever the destructor is generated.
class HistoryInfoMgr;
class IStrategyTypeAlg;

// The body of XvectorAlgorithm, whose header tells what each operation answers. It owns the
// embedding pipeline and the batch under way. One thread at a time; all but Init refuse until Init
// has succeeded.
class XvectorImplement {
 public:
  ErrorCode Init(const AlgorithmConfig& config);
  // Swaps the config alone: the pipeline, the model config and the scorers stay as they were,
  // while the next scoring call already reads the new enrollNum.
  void UpdateConfig(const AlgorithmConfig& config) { config_ = config; }

  ErrorCode Enroll(std::span<const int16_t> samples, bool isEnd, const FilterCfgInfo& filterCfg,
                   std::shared_ptr<IModel>& model);
  ErrorCode Learn(std::span<const int16_t> samples, const FilterCfgInfo& filterCfg,
                  std::shared_ptr<IModel>& model);
  ErrorCode EnrollFeature(const IFeature& feature, std::shared_ptr<IModel>& model);
  void ResetBatch() { batch_ = {}; }
  bool HasBatch() const { return batch_.count > 0; }
  // Hands out a copy, wrapped in std::any because Batch is private; later changes to the batch do
  // not reach it.
  std::any SaveBatch() const { return batch_; }
  // Pass only what SaveBatch returned: any other content, or an empty std::any, makes the cast
  // throw std::bad_any_cast.
  void RestoreBatch(const std::any& batch) { batch_ = std::any_cast<Batch>(batch); }

  ErrorCode ExtractFeature(std::span<const int16_t> samples, const FilterCfgInfo& filterCfg,
                           std::shared_ptr<IFeature>& feature);

  // Results follow the order of the models, with up to two weighted ones after them. An empty list
  // means that the call was refused or that no embedding could be computed.
  VerificationList Verify(std::span<const int16_t> samples, const FilterCfgInfo& filterCfg,
                          const ModelList& models);
  VerificationList VerifyWithRvectorMs(std::span<const int16_t> samples,
                                       const FilterCfgInfo& filterCfg, const ModelList& models);
  VerificationList VerifyFeature(const IFeature& feature, const ModelList& models);
  std::optional<UserScores> VerifyFeatureInTa(const IFeature& feature, int32_t textIndex);
  std::optional<float> OwnScoreInTa(std::span<const float> embedding) const;

  std::vector<std::string> GetTADirFiles() const;
  bool RemoveModel();

  ErrorCode LoadNnetModel();
  void UnloadNnetModel();

 private:
  static constexpr uint32_t kDefaultCorpusStep = 3;

  struct Batch {
    std::vector<float> first;  // What the others must be like.
    std::vector<float> sum;
    uint32_t count = 0;
  };

  bool InitForCa(const std::string& pldaPath);
  bool IsInitialized(const char* operation) const;
  int32_t GetServiceState() const;
  KaldiComputeVectorOpts ComputeOpts(const FilterCfgInfo& filterCfg) const;

  ErrorCode Train(std::span<const int16_t> samples, bool isEnd, const FilterCfgInfo& filterCfg,
                  std::shared_ptr<IModel>& model);
  bool CheckUniformity(std::span<const float> embedding) const;
  bool GenerateModel(std::span<const float> embedding, bool isEnd, std::shared_ptr<IModel>& model);

  // In xvector_implement_verify.cpp.
  std::optional<std::vector<float>> ComputeTest(std::span<const int16_t> samples,
                                                const KaldiComputeVectorOpts& opts);
  uint32_t GetCorpusNum(const IModel& model) const;
  VerificationList Score(std::span<const float> test, const ModelList& models, bool weighted);
  VerificationList ScoreLocally(std::span<const float> test, const ModelList& models);
  VerificationList ScoreInTa(std::span<const float> test, const ModelList& models, bool weighted);
  void AppendWeightedScores(std::span<const float> test, const ModelList& models,
                            VerificationList& results) const;

  bool initialized_ = false;
  AlgorithmConfig config_;
  XvectorModelConfig modelConfig_;
  // Besides learning, this decides which slot of the trusted application's reply belongs to a
  // model.
  std::optional<AutoLearnerConfig> autoLearnerConfig_;
  uint32_t learnCorpusStep_ = kDefaultCorpusStep;  // The utterances behind one learned template.
  std::shared_ptr<HistoryInfoMgr> historyInfo_;    // May be null, unless there is a `taScorer_`.
  std::unique_ptr<KaldiAlgorithm> kaldiAlg_;
  Batch batch_;

  // Only with `useSafeZone`; the strategy only where there is learning too.
  std::unique_ptr<TaEmbeddingScorer> taScorer_;
  std::shared_ptr<IStrategyTypeAlg> strategy_;
};

}  // namespace Tonmerk::Zun
