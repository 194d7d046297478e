#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "algorithm/gmm/ubm_cache.h"
#include "algorithm/i_algorithm.h"
#include "config/config_parser.h"

namespace Tonmerk::Zun {

class GmmModel;
class IZunCa;

// Makes a speaker's mixture from a batch of `enrollNum` utterances, and scores an utterance by how
// much better such a mixture explains it than the UBM does. It has no use for `isEnd` or the
// filter.
//
// An utterance without speech is refused and leaves the batch as it was. The one that completes the
// batch ends it, whether or not a model comes of it.
class GmmAlgorithm : public IAlgorithm {
 public:
  GmmAlgorithm() : IAlgorithm(ALG_TYPE_GMM) {}

  ErrorCode Init(const AlgorithmConfig& config) override;

  // Adapts the UBM.
  ErrorCode Enroll(std::span<const int16_t> samples, bool isEnd, const FilterCfgInfo& filterCfg,
                   std::shared_ptr<IModel>& model) override;

  // Adapts the speaker's stored model: the learned one, or else the enrolled one. Unlike Enroll it
  // answers ERROR_CODE_FAILED until the batch is complete.
  ErrorCode Learn(std::span<const int16_t> samples, const FilterCfgInfo& filterCfg,
                  std::shared_ptr<IModel>& model) override;

  void ResetBatch() override { batch_ = {}; }
  bool HasBatch() const override { return batch_.pcmCount > 0; }
  std::any SaveBatch() const override { return batch_; }
  void RestoreBatch(const std::any& batch) override { batch_ = std::any_cast<Batch>(batch); }

  // Stops at the first model that cannot be scored. With `useSafeZone`, a model that has a name is
  // scored inside the trusted application, which takes at most four seconds of speech.
  VerificationList Verify(std::span<const int16_t> samples, const FilterCfgInfo& filterCfg,
                          const ModelList& models) override;

  std::vector<std::string> GetTADirFiles(const std::string& dir) override;
  bool CheckTAFileExist(const std::string& path) override;
  bool RemoveModel() override;

 private:
  struct Batch {
    std::vector<int16_t> speech;  // Of all its utterances, end to end.
    uint32_t pcmCount = 0;
  };

  bool IsInitialized() const { return parser_.has_value(); }
  bool HasZunCa() const;
  std::string UbmPath() const { return config_.modelDir + ubmModelName_; }

  bool ProcessTrainPcm(std::span<const int16_t> samples);
  const GmmInfo* LoadEnrolledModel();
  std::optional<GmmInfo> LoadLearnedModel() const;
  std::optional<GmmInfo> LoadLearnedModelForCa() const;
  std::shared_ptr<IModel> Train(const GmmInfo& start, const Batch& batch) const;

  std::optional<double> VerifyOneModel(const GmmModel& model, const Ubm& ubm,
                                       const FeaturesInfo& features, const TopDistribs& top) const;

  std::optional<ConfigParser> parser_;  // Set by a successful Init.
  std::string ubmModelName_;
  UbmCache ubmCache_;
  Batch batch_;
  IZunCa* zunCa_ = nullptr;  // Only with `useSafeZone`.
};

}  // namespace Tonmerk::Zun
