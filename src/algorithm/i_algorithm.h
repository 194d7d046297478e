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
#include "zun/error_code.h"
#include "zun/pcm_types.h"

namespace Tonmerk::Zun {

// The computing half of a scorer: it makes models from utterances and scores utterances against
// models. It neither decides nor saves. Its owner calls it from one thread at a time, Init first.
class IAlgorithm {
 public:
  explicit IAlgorithm(AlgType algType) : algType_(algType) {}
  virtual ~IAlgorithm() = default;
  IAlgorithm(const IAlgorithm&) = delete;
  IAlgorithm& operator=(const IAlgorithm&) = delete;

  virtual ErrorCode Init(const AlgorithmConfig& config) = 0;

  // Takes a changed configuration; its `enrollNum` says how many utterances make the next model.
  virtual void UpdateConfig(const AlgorithmConfig& config) { config_ = config; }

  // Both add an utterance to the batch under way. The one that completes the batch sets `model`
  // and starts a new batch; the others leave `model` alone.
  virtual ErrorCode Enroll(std::span<const int16_t> samples, bool isEnd,
                           const FilterCfgInfo& filterCfg, std::shared_ptr<IModel>& model) = 0;
  virtual ErrorCode Learn(std::span<const int16_t> samples, const FilterCfgInfo& filterCfg,
                          std::shared_ptr<IModel>& model) = 0;

  // Forgets the utterances of an unfinished batch, so that none of them enters the next model.
  virtual void ResetBatch() = 0;
  // Whether an unfinished batch holds utterances.
  virtual bool HasBatch() const = 0;
  // The unfinished batch, for RestoreBatch to put back when an utterance must count for nothing
  // after all, also one that completed a batch.
  virtual std::any SaveBatch() const = 0;
  virtual void RestoreBatch(const std::any& batch) = 0;

  // The results in model order. A model that could not be scored has kNoScore or no result.
  virtual VerificationList Verify(std::span<const int16_t> samples, const FilterCfgInfo& filterCfg,
                                  const ModelList& models) = 0;

  // For algorithms whose models can live in the trusted application.

  virtual std::vector<std::string> GetTADirFiles(const std::string& /*dir*/) { return {}; }
  virtual bool CheckTAFileExist(const std::string& /*path*/) { return false; }
  // Removes the learned models from there. False when any may be left.
  virtual bool RemoveModel() { return true; }

  // For algorithms that extract a feature once and use it many times. The others give no feature,
  // no model and no result.

  virtual ErrorCode ExtractFeature(std::span<const int16_t> /*samples*/,
                                   const FilterCfgInfo& /*filterCfg*/,
                                   std::shared_ptr<IFeature>& /*feature*/) {
    return ERROR_CODE_SUCCESS;
  }
  virtual ErrorCode EnrollFeature(const IFeature& /*feature*/, std::shared_ptr<IModel>& /*model*/) {
    return ERROR_CODE_SUCCESS;
  }
  virtual VerificationList VerifyFeature(const IFeature& /*feature*/, const ModelList& /*models*/) {
    return {};
  }
  // Scores against all that the trusted application holds for one text, by user index. None when
  // the trusted application could not be asked, which is not the same as its knowing nobody.
  virtual std::optional<UserScores> VerifyFeatureInTa(const IFeature& /*feature*/,
                                                      int32_t /*textIndex*/) {
    return std::nullopt;
  }
  // The score that the trusted application gives an enrolment of `embedding` when that very
  // embedding is tested against it, as VerifyFeatureInTa would answer it. None where it gives none.
  virtual std::optional<float> OwnScoreInTa(std::span<const float> /*embedding*/) const {
    return std::nullopt;
  }

  // For algorithms with a neural network.

  virtual ErrorCode LoadNnetModel() { return ERROR_CODE_SUCCESS; }
  virtual void UnloadNnetModel() {}

 protected:
  const AlgType algType_;
  AlgorithmConfig config_;
};

}  // namespace Tonmerk::Zun
