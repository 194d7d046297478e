/*
 * Prepares an utterance in two halves around the configured front end. FeatureExtractPreProcess
 * turns PCM into float samples, and NnetPreProcess cuts or repeats the resulting feature rows to
 * the fixed number of frames that the network takes. ComputeNnetInput runs them in that order and
 * stops at the first failure, so the input vector is written only when everything before it has
 * succeeded.
 */
#include "embedding/pipeline/nnet_input.h"

#include <algorithm>
#include <optional>

#include "numerics/eigen_view.h"
#include "platform/log.h"
#include "utils/pcm_preprocess.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN IvectorAlgorithm";

constexpr size_t kMinSamples = 400;     // One frame.
constexpr size_t kMaxSamples = 320000;  // 20 s.

// Far beyond any network, and yet a size that a device can refuse without running out of memory.
constexpr size_t kMaxInputValues = size_t{1} << 24;

std::optional<std::vector<float>> FeatureExtractPreProcess(const KaldiAlgorithmConfig& config,
                                                           std::span<const int16_t> pcm,
                                                           const FilterCfgInfo& filterCfg) {
  if (pcm.empty()) {
    ZUN_LOGE("Input buffer or size is invalid, %{public}u", 0U);
    return std::nullopt;
  }
  // Owns the samples that pcm views once a step has run, so it has to live as long as pcm is read.
  std::vector<int16_t> processed;
  if (config.enableDbNorm) {
    processed = SpeechUtils::DoDBNorm(pcm);
    pcm = processed;
  }
  if (config.enableDelSil) {
    // The argument may be a view of processed itself. That works because the new vector is
    // complete before the assignment gives up the old buffer.
    processed = SpeechUtils::DeleteSilence(pcm);
    pcm = processed;
  }
  // Measured after silence deletion, so a long recording with little speech can be too short, and
  // one above 20 s can still pass.
  if (pcm.size() < kMinSamples || pcm.size() > kMaxSamples) {
    ZUN_LOGE("Input buffer out of size, buffer size: %{public}u",
             static_cast<uint32_t>(pcm.size()));
    return std::nullopt;
  }

  std::vector<float> samples(pcm.begin(), pcm.end());
  if (filterCfg.enable) {
    ZUN_LOGI("filter process, fc:%{public}f, fs:%{public}f", filterCfg.cutOff,
             filterCfg.samplingRate);
    SpeechUtils::FilterProcess(samples, {filterCfg.cutOff, filterCfg.samplingRate});
    // The frequencies are the host's, and may be infinite.
    if (!AllFinite(samples)) {
      ZUN_LOGE("Filtered samples are not finite");
      return std::nullopt;
    }
  }
  return samples;
}

bool NnetPreProcess(const KaldiAlgorithmConfig& config, const FloatMatrix& features,
                    std::vector<float>& input) {
  if (features.Empty()) {
    ZUN_LOGE("Nnet pre process input feature invalid, rows: %{public}d, cols: %{public}d",
             static_cast<int>(features.Rows()), static_cast<int>(features.Cols()));
    return false;
  }
  // A negative setting becomes 0 and is refused below; converted directly to size_t it would be a
  // huge count.
  const size_t frames = std::max(config.nnetInputFrameNum, 0);
  const size_t dim = features.Cols();
  if (frames == 0 || frames * dim > kMaxInputValues) {
    ZUN_LOGE("Nnet pre process memory allocation failed");
    return false;
  }

  input.resize(frames * dim);
  // Copies whole blocks of rows until the frames are full. For 200 frames, 80 feature rows are
  // copied as 80, 80 and 40, while 300 rows give one block of the first 200. The check for empty
  // features above also guarantees that first advances.
  const auto fill = [&](auto chunk) {
    for (size_t first = 0; first < frames; first += features.Rows()) {
      const size_t count = std::min(features.Rows(), frames - first);
      chunk.middleRows(first, count) = AsMatrix(features).topRows(count);
    }
  };
  // Both maps are indexed as frame by feature, and only the storage order differs. Column-major
  // storage puts all frames of feature 0 first, which is the transposed layout, without a separate
  // transposition.
  if (config.transposeInput) {
    fill(Eigen::MatrixXf::Map(input.data(), frames, dim));
  } else {
    fill(RowMajorMatrix<float>::Map(input.data(), frames, dim));
  }
  return true;
}

}  // namespace

ErrorCode ComputeNnetInput(const KaldiAlgorithmConfig& config, std::span<const int16_t> pcm,
                           const FilterCfgInfo& filterCfg, std::vector<float>& input) {
  const auto samples = FeatureExtractPreProcess(config, pcm, filterCfg);
  // The samples are checked first, so an unusable utterance gives ERROR_CODE_FAILED even when
  // there is no front end either.
  if (!samples) return ERROR_CODE_FAILED;
  if (!config.featureExtract) return ERROR_CODE_INVALID_PARAM;

  FloatMatrix features;
  const ErrorCode result = config.featureExtract->FeatureExtract(*samples, features);
  if (result != ERROR_CODE_SUCCESS) return result;
  return NnetPreProcess(config, features, input) ? ERROR_CODE_SUCCESS : ERROR_CODE_FAILED;
}

}  // namespace Tonmerk::Zun
