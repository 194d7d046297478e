#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "algorithm/i_model.h"
#include "algorithm/verification_info.h"
#include "backend/tee/i_zun_ca.h"
#include "config/model_config.h"
#include "numerics/plda.h"

namespace Tonmerk::Zun {

// Has the trusted application score an embedding against the models that it holds, with one command
// however many they are. One thread at a time.
class TaEmbeddingScorer {
 public:
  // The utterances behind the enrolment, and behind each learned model.
  struct Counts {
    uint32_t enrollNum = 0;
    uint32_t corpusNum = 0;
  };

  // Null, and logged, when PLDA scoring is configured and could never yield a score: the model at
  // `pldaPath` is missing or useless, or the embeddings are not of the size that a request holds.
  static std::unique_ptr<TaEmbeddingScorer> Create(IZunCa& zunCa,
                                                   const XvectorModelConfig& modelConfig,
                                                   const std::string& pldaPath);

  IZunCa& Client() const { return zunCa_; }

  // The x-vector reply. With `weighted`, its last two slots are asked to score the weighted models.
  std::optional<XvectorScores> ScoreXvectors(std::span<const float> test, Counts counts,
                                             bool weighted);

  // The r-vector scores of one text slot, by user index. None on failure.
  std::optional<UserScores> ScoreUsers(std::span<const float> test, Counts counts,
                                       int32_t textSlot);

  // A score for each of the multi-speaker `models`; kNoAverage for one that the reply lacks. None
  // when the command failed.
  std::vector<float> ScoreSpeakers(std::span<const float> test, Counts counts,
                                   const ModelList& models);

  // What the application answers when an enrolment of `embedding` is scored with that very
  // embedding, worked out here as it works it out. A reading of a place that matches it is of a
  // model that scores like the new one, which is then the new one. None where it gives no score.
  std::optional<float> OwnScore(std::span<const float> embedding, Counts counts) const;

 private:
  TaEmbeddingScorer(IZunCa& zunCa, const XvectorModelConfig& modelConfig, std::optional<Plda> plda);

  // `request`, made on first use and filled in as far as both kinds agree.
  template <typename Request>
  Request& Prepare(std::unique_ptr<Request>& request, Counts counts) const;
  const RvectorInfo& GenerateRvectorInfo(Counts counts, int32_t textSlot);

  IZunCa& zunCa_;
  const IVectorScoreAlgType scoreAlgType_;
  const bool divideBySqrtDim_;
  const int32_t modelWeightAdpt_;
  const std::optional<Plda> plda_;  // There unless scoring is by cosine.

  // Nearly all of a request is the PLDA block, which is written just once.
  std::unique_ptr<XvectorModelInfo> xvectorRequest_;
  std::unique_ptr<RvectorInfo> rvectorRequest_;
};

}  // namespace Tonmerk::Zun
