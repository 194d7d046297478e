/*
 * Turns PCM into a speaker embedding and scores embeddings against each other. Init sets up the
 * network computer, loads the mean, LDA and PLDA data that the config asks for, and fills scorer_
 * last, so a filled scorer_ stands for a complete Init and is what computing and scoring test.
 * ComputeXvector leads the samples through input preparation, the network, mean subtraction and
 * LDA. Its result goes to GetScore for a single comparison, or to PrepareTest and then ScoreModel
 * for many.
 */
#include "embedding/pipeline/kaldi_algorithm.h"

#include <utility>

#include "backend/npu/zun_nnet_computer_factory.h"
#include "embedding/pipeline/kaldi_model_files.h"
#include "embedding/pipeline/nnet_input.h"
#include "numerics/eigen_view.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::NNET_COMPUTE_STATUS_OK;

constexpr char kLogTag[] = "ZUN IvectorAlgorithm";

}  // namespace

KaldiAlgorithm::~KaldiAlgorithm() { ReleaseNnetComputer(); }

ErrorCode KaldiAlgorithm::Init(const KaldiAlgorithmConfig& config) {
  // Only a successful Init blocks another. After a failed one scorer_ is still empty, and Init can
  // be called again, also with a different config.
  if (scorer_) {
    ZUN_LOGE("This module has inited");
    return ERROR_CODE_FAILED;
  }
  // Copied first, as the steps below and later calls read config_ rather than the argument.
  config_ = config;
  if (const ErrorCode result = InitNnetComputer(); result != ERROR_CODE_SUCCESS) return result;
  return ModelInit() ? ERROR_CODE_SUCCESS : ERROR_CODE_FAILED;
}

ErrorCode KaldiAlgorithm::InitNnetComputer() {
  // An Init that failed still holds its place in the pool.
  ReleaseNnetComputer();
  nnetComputer_ = Speech::Utils::ZunNnetComputerFactory::CreateZunNnetComputer(
      config_.nnetComputeType, config_.nnetLibType);
  if (!nnetComputer_) {
    ZUN_LOGE("Nnet computer allocate failed, type: %{public}d", config_.nnetComputeType);
    return ERROR_CODE_ALLOCATION_FAILED;
  }
  // One input and one output are named, which matches ComputeXvector: it passes a single vector
  // and reads the first output.
  const auto status = nnetComputer_->Init({
      .modelPath = config_.nnetModelPath,
      .modelName = "xvector_model",
      .dataDir = config_.dataDir,
      .loadFromMemory = config_.npuInitType,
      .asyncLoad = config_.asyncLoad,
      .asyncCompute = config_.asyncCompute,
      .inputNames = {"input"},
      .outputNames = {"transpose_113"},
      .inputFrameNum = config_.nnetInputFrameNum,
      .cacheModelPath = config_.cacheModelPath,
      .npuImplementorType = config_.npuImplementorType,
      .npuLibraryPath = config_.npuLibraryPath,
      .resultCallback = config_.resultCallback,
  });
  // On failure nnetComputer_ stays set until the next Init or the destructor releases it.
  return status == NNET_COMPUTE_STATUS_OK ? ERROR_CODE_SUCCESS : ERROR_CODE_NNET_INIT_FAILED;
}

void KaldiAlgorithm::ReleaseNnetComputer() {
  // The member is emptied before UnInit runs, so calling this twice, or without a computer, does
  // nothing.
  if (const auto computer = std::exchange(nnetComputer_, nullptr)) computer->UnInit();
}

bool KaldiAlgorithm::ModelInit() {
  // Each part is loaded only when its step is enabled, and NnetPostProcess tests the same flags
  // before it uses one.
  if (config_.enableScoreCfg.subtractMean) {
    auto mean = LoadMeanVector(config_.meanVectorPath);
    if (!mean) return false;
    meanVector_ = std::move(*mean);
  }
  if (config_.enableScoreCfg.lda) {
    auto lda = LoadLdaMatrix(config_.ldaModelPath);
    if (!lda) return false;
    ldaMatrix_ = std::move(*lda);
  }
  std::optional<Plda> plda;
  if (config_.loadPlda) {
    // PLDA works on what NnetPostProcess hands out. If the network gives 512 values and LDA
    // reduces them to 200, the PLDA model must have 200 dimensions; without LDA it must have 512.
    const size_t dim =
        config_.enableScoreCfg.lda ? config_.ldaDimension : config_.nnetOutputVectorDim;
    plda = LoadPldaModel(config_.pldaModelPath, dim, config_.pldaSmoothCovariance);
    if (!plda) return false;
  }
  // Has to stay the last step: every return above leaves scorer_ empty, and with it the object
  // uninitialised.
  scorer_.emplace(config_, std::move(plda));
  return true;
}

ErrorCode KaldiAlgorithm::LoadNnetModel() {
  if (!nnetComputer_) return ERROR_CODE_NO_MEMORY;
  // The call takes no options of its own, so the default load timeout applies.
  const auto status = nnetComputer_->LoadModel(KaldiComputeVectorOpts().loadTimeoutMs);
  if (status != NNET_COMPUTE_STATUS_OK) {
    ZUN_LOGW("npu load model failed, ret:%{public}d", status);
    return ERROR_CODE_FAILED;
  }
  return ERROR_CODE_SUCCESS;
}

void KaldiAlgorithm::UnloadNnetModel() {
  if (nnetComputer_) nnetComputer_->UnloadModel();
}

ErrorCode KaldiAlgorithm::ComputeXvector(std::span<const int16_t> pcm,
                                         const KaldiComputeVectorOpts& opts,
                                         std::vector<float>& embedding) {
  // A filled scorer_ also means that nnetComputer_ is set, since Init refuses to run again and
  // nothing else but the destructor releases it. That is why Compute is called below without a
  // null test.
  if (!scorer_) {
    ZUN_LOGE("Must be initialized before compute ivector");
    return ERROR_CODE_FAILED;
  }
  std::vector<float> input;
  ErrorCode result = ComputeNnetInput(config_, pcm, opts.filterCfg, input);
  if (result != ERROR_CODE_SUCCESS) return result;

  Speech::Utils::NnetOutputs outputs;
  const auto status =
      nnetComputer_->Compute({input}, outputs, opts.runTimeoutMs, opts.loadTimeoutMs);
  // Called for success and failure alike, before the outputs are looked at, but not when preparing
  // the input has already failed.
  if (opts.statusCallback) opts.statusCallback(status);
  if (status != NNET_COMPUTE_STATUS_OK || outputs.empty()) return ERROR_CODE_NNET_COMPUTE_FAILED;

  result = NnetPostProcess(outputs.front());
  // `embedding` is written only on success; after an error it still holds what the caller had in
  // it.
  if (result == ERROR_CODE_SUCCESS) embedding = std::move(outputs.front());
  return result;
}

ErrorCode KaldiAlgorithm::NnetPostProcess(std::vector<float>& values) const {
  if (values.empty()) {
    ZUN_LOGE("Nnet post process input vector is invalid");
    return ERROR_CODE_INVALID_PARAM;
  }
  // Checked before the steps below, because LDA may change the number of values.
  if (values.size() != config_.nnetOutputVectorDim) {
    ZUN_LOGE("Nnet post process input size is invalid, size: %{public}u",
             static_cast<uint32_t>(values.size()));
    return ERROR_CODE_INVALID_PARAM;
  }
  // Comes before LDA, as the mean must have as many values as the network puts out.
  if (config_.enableScoreCfg.subtractMean && !SubtractMean(values)) {
    ZUN_LOGE("nnet post process subtract mean failed");
    return ERROR_CODE_FAILED;
  }
  if (config_.enableScoreCfg.lda && !GetLda(values)) return ERROR_CODE_FAILED;
  // Checked last: no step hides a value that is not finite, and each can overflow into one.
  if (!AllFinite(values)) {
    ZUN_LOGE("Nnet post process output is not finite");
    return ERROR_CODE_NNET_COMPUTE_FAILED;
  }
  return ERROR_CODE_SUCCESS;
}

bool KaldiAlgorithm::SubtractMean(std::vector<float>& values) const {
  // Eigen checks sizes by assertions only, which a release build usually drops, so a mismatch
  // would go past the end of the shorter vector.
  if (meanVector_.size() != values.size()) {
    ZUN_LOGE("Mean vector dimension mismatch, actual: %{public}d, expected: %{public}d",
             static_cast<int>(meanVector_.size()), static_cast<int>(values.size()));
    return false;
  }
  AsVector(values) -= AsVector(meanVector_);
  return true;
}

// Replaces the values by their projection. With 512 values and a matrix of 200 rows and 513
// columns, a 1 is appended, the last column is thereby added to the result, and 200 values come
// out. With 512 columns nothing is appended.
bool KaldiAlgorithm::GetLda(std::vector<float>& values) const {
  // One column more makes the transform affine: it holds the offset.
  if (ldaMatrix_.Cols() == values.size() + 1) values.push_back(1);
  if (ldaMatrix_.Cols() != values.size()) {
    ZUN_LOGE("Lda input dimension mismatch, input: %{public}d, expected: %{public}d",
             static_cast<int>(values.size()), static_cast<int>(ldaMatrix_.Cols()));
    return false;
  }
  // Ensures the dimension that ModelInit loaded the PLDA model for. By now a 1 may have been
  // appended, so the values are of no use after false.
  if (ldaMatrix_.Rows() != config_.ldaDimension) {
    ZUN_LOGE("The output dimension does not match, actual: %{public}d, expected: %{public}d",
             static_cast<int>(ldaMatrix_.Rows()), static_cast<int>(config_.ldaDimension));
    return false;
  }
  // A vector of its own, because noalias() lets Eigen write the result while it still reads the
  // source.
  std::vector<float> projected(ldaMatrix_.Rows());
  AsVector(projected).noalias() = AsMatrix(ldaMatrix_) * AsVector(values);
  values = std::move(projected);
  return true;
}

bool KaldiAlgorithm::CanScore() const {
  if (!scorer_) ZUN_LOGE("Must be initialized before score");
  return scorer_.has_value();
}

std::optional<float> KaldiAlgorithm::GetScore(std::span<const float> test,
                                              std::span<const float> enrolled,
                                              uint32_t enrolledCount) const {
  const auto prepared = PrepareTest(test);
  // scorer_ needs no test here: PrepareTest answers with a value only where there is a scorer.
  return prepared ? scorer_->Score(*prepared, enrolled, enrolledCount) : std::nullopt;
}

std::optional<EmbeddingScorer::Test> KaldiAlgorithm::PrepareTest(
    std::span<const float> test) const {
  return CanScore() ? scorer_->PrepareTest(test) : std::nullopt;
}

std::optional<float> KaldiAlgorithm::ScoreModel(const EmbeddingScorer::Test& test,
                                                std::span<const float> enrolled,
                                                uint32_t enrolledCount) {
  // Not const, unlike GetScore, because the scorer remembers the prepared form of `enrolled` for
  // the next call.
  return CanScore() ? scorer_->ScoreModel(test, enrolled, enrolledCount) : std::nullopt;
}

}  // namespace Tonmerk::Zun
