#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "algorithm/i_algorithm.h"

namespace Tonmerk::Zun {

class XvectorImplement;

// The algorithm of the x-vector and both r-vector scorers. A model is the mean embedding of a batch
// of utterances. Its models are XvectorModels and its features XvectorFeatures.
//
// It holds one of the NPU's few network computers from Init until it is destroyed. Init is tried
// once: after a failure, make another algorithm.
class XvectorAlgorithm : public IAlgorithm {
 public:
  explicit XvectorAlgorithm(AlgType algType = ALG_TYPE_XVECTOR);
  ~XvectorAlgorithm() override;

  // Models are made for the `algType` and `useSafeZone` of `config`.
  ErrorCode Init(const AlgorithmConfig& config) override;
  void UpdateConfig(const AlgorithmConfig& config) override;

  // A batch is complete at `enrollNum` utterances or at `isEnd`; until then these succeed without a
  // model. The model has its `embedding` and `expectedDim`, and no place yet. An utterance that is
  // refused leaves the batch as it was. ERROR_CODE_UNIFORMITY_FAILED: under cosine scoring, it is
  // too unlike the first of its batch.
  ErrorCode Enroll(std::span<const int16_t> samples, bool isEnd, const FilterCfgInfo& filterCfg,
                   std::shared_ptr<IModel>& model) override;
  ErrorCode Learn(std::span<const int16_t> samples, const FilterCfgInfo& filterCfg,
                  std::shared_ptr<IModel>& model) override;
  ErrorCode EnrollFeature(const IFeature& feature, std::shared_ptr<IModel>& model) override;
  void ResetBatch() override;
  bool HasBatch() const override;
  std::any SaveBatch() const override;
  void RestoreBatch(const std::any& batch) override;

  ErrorCode ExtractFeature(std::span<const int16_t> samples, const FilterCfgInfo& filterCfg,
                           std::shared_ptr<IFeature>& feature) override;

  // Both answer nothing without an embedding or for a list with a null entry, and otherwise one
  // result for each model, with its name, type and ids. Ask IsScore of each. With
  // "ModelWeightAdpt", Verify appends the scores of the weighted models (not for
  // ALG_TYPE_RVECTOR_MS).
  //
  // The trusted application scores what it holds, and a model only says which answer is meant: a
  // speaker by its ids, any other by its place in the list, which must be the enrolment and then
  // the models loaded last. A model on its own always gets the first answer.
  VerificationList Verify(std::span<const int16_t> samples, const FilterCfgInfo& filterCfg,
                          const ModelList& models) override;
  VerificationList VerifyFeature(const IFeature& feature, const ModelList& models) override;

  // Results are named ENROLL_MODEL_NAME or LEARN_MODEL_NAME, and all are scores. A user without any
  // has no key, and a command that failed gives none at all.
  std::optional<UserScores> VerifyFeatureInTa(const IFeature& feature, int32_t textIndex) override;
  std::optional<float> OwnScoreInTa(std::span<const float> embedding) const override;

  // One "#" list, of the enrolment and the learned models that the score strategy uses; or none,
  // while nothing has been learned.
  std::vector<std::string> GetTADirFiles(const std::string& dir) override;
  // True for any path, once Init has been called.
  bool CheckTAFileExist(const std::string& path) override;
  bool RemoveModel() override;

  ErrorCode LoadNnetModel() override;
  void UnloadNnetModel() override;

 private:
  bool HasImplementation() const;

  std::unique_ptr<XvectorImplement> implementation_;
};

}  // namespace Tonmerk::Zun
