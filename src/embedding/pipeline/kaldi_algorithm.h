#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "backend/npu/nnet_computer.h"
#include "embedding/pipeline/embedding_scorer.h"
#include "embedding/pipeline/kaldi_algorithm_config.h"
#include "numerics/matrix.h"
#include "zun/error_code.h"

namespace Tonmerk::Zun {

// The embedding pipeline: turns an utterance into an embedding, by way of a front end and a network
// on the NPU, and scores embeddings against each other. One thread at a time.
class KaldiAlgorithm {
 public:
  KaldiAlgorithm() = default;
  // Gives the network computer back; the result callback is not called afterwards.
  ~KaldiAlgorithm();
  KaldiAlgorithm(const KaldiAlgorithm&) = delete;
  KaldiAlgorithm& operator=(const KaldiAlgorithm&) = delete;

  // Takes a network computer from the pool and reads the model files that `config` enables.
  // ERROR_CODE_ALLOCATION_FAILED: no computer to be had. ERROR_CODE_NNET_INIT_FAILED: it would not
  // start. ERROR_CODE_FAILED: a model file is missing or unusable, or Init has succeeded before.
  ErrorCode Init(const KaldiAlgorithmConfig& config);

  // ComputeXvector loads the network when it must; loading ahead spares it the wait.
  // ERROR_CODE_NO_MEMORY without a computer.
  ErrorCode LoadNnetModel();
  void UnloadNnetModel();

  // On success every value of `embedding` is finite; on failure it is untouched.
  // ERROR_CODE_NNET_COMPUTE_FAILED: the network failed, timed out or gave values that are not
  // finite. ERROR_CODE_INVALID_PARAM: no front end, or an output of the wrong size.
  // ERROR_CODE_FAILED: anything else, such as too little speech.
  ErrorCode ComputeXvector(std::span<const int16_t> pcm, const KaldiComputeVectorOpts& opts,
                           std::vector<float>& embedding);

  // The score of one pair, which is finite, or nothing when the two cannot be compared. `enrolled`
  // is the mean of `enrolledCount` utterances.
  std::optional<float> GetScore(std::span<const float> test, std::span<const float> enrolled,
                                uint32_t enrolledCount) const;

  // The same scores for one utterance against stored models: prepare it once, then score each
  // model. A model that has been scored before costs a fraction of a microsecond.
  std::optional<EmbeddingScorer::Test> PrepareTest(std::span<const float> test) const;
  std::optional<float> ScoreModel(const EmbeddingScorer::Test& test,
                                  std::span<const float> enrolled, uint32_t enrolledCount);

 private:
  ErrorCode InitNnetComputer();
  void ReleaseNnetComputer();
  bool ModelInit();
  bool CanScore() const;

  // Each turns `values` into the next stage of the embedding.
  ErrorCode NnetPostProcess(std::vector<float>& values) const;
  bool SubtractMean(std::vector<float>& values) const;
  bool GetLda(std::vector<float>& values) const;

  KaldiAlgorithmConfig config_;
  std::shared_ptr<Speech::Utils::INnetComputer> nnetComputer_;
  std::vector<float> meanVector_;
  FloatMatrix ldaMatrix_;
  std::optional<EmbeddingScorer> scorer_;  // There once Init has succeeded.
};

}  // namespace Tonmerk::Zun
