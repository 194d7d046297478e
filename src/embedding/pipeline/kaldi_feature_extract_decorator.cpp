/*
 * Chains three steps on the output of the wrapped front end: FeatureExtract gets the plain
 * features, normalises them into a second matrix, and drops the unvoiced rows of that one. Voicing
 * is decided on the plain features but applied to the normalised ones, so row N must mean the same
 * frame in both. The caller's matrix is assigned only once extraction and normalisation have
 * succeeded.
 */
#include "embedding/pipeline/kaldi_feature_extract_decorator.h"

#include <algorithm>
#include <vector>

#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN IFeatureExtract";

// Whether each frame is voiced. There is at least one.
std::vector<bool> ComputeVadEnergy(const VadOptions& options, const FloatMatrix& features) {
  // Signed, because frame - framesContext goes below zero near the start.
  const auto frames = static_cast<int64_t>(features.Rows());
  double totalEnergy = 0;
  for (int64_t frame = 0; frame < frames; ++frame) totalEnergy += features(frame, 0);
  const float threshold = options.energyThreshold + options.energyMeanScale *
                                                        static_cast<float>(totalEnergy) /
                                                        static_cast<float>(frames);

  // loudBefore[i] counts the loud frames before frame i, so the count in a window is one
  // subtraction, however wide the context is.
  std::vector<int32_t> loudBefore(frames + 1);
  for (int64_t frame = 0; frame < frames; ++frame) {
    loudBefore[frame + 1] = loudBefore[frame] + (features(frame, 0) > threshold ? 1 : 0);
  }

  std::vector<bool> voiced(frames);
  for (int64_t frame = 0; frame < frames; ++frame) {
    // The window is cut at the ends of the utterance, and the proportion is taken of what is left.
    // With a context of 5 and a proportion of 0.7, frame 0 of a long utterance sees 6 frames and
    // needs 5 loud ones; a frame in the middle sees 11 and needs 8.
    const int64_t begin = std::clamp<int64_t>(frame - options.framesContext, 0, frames);
    const int64_t end = std::clamp(frame + options.framesContext + 1, begin, frames);
    voiced[frame] = static_cast<float>(loudBefore[end] - loudBefore[begin]) >=
                    static_cast<float>(end - begin) * options.proportionThreshold;
  }
  return voiced;
}

// Moves rows up in place. kept never passes frame, so no row is overwritten before it has been
// read.
void KeepVoiced(const std::vector<bool>& voiced, FloatMatrix& features) {
  size_t kept = 0;
  for (size_t frame = 0; frame < voiced.size(); ++frame) {
    if (!voiced[frame]) continue;
    if (kept != frame) std::ranges::copy(features.Row(frame), features.Row(kept).begin());
    ++kept;
  }
  features.KeepRows(kept);
}

}  // namespace

KaldiFeatureExtractDecorator::KaldiFeatureExtractDecorator(std::shared_ptr<IFeatureExtract> inner,
                                                           const CmvnOptions& cmvnOptions,
                                                           const VadOptions& vadOptions)
    : IFeatureExtractDecorator(std::move(inner)),
      cmvnOptions_(cmvnOptions),
      vadOptions_(vadOptions) {}

ErrorCode KaldiFeatureExtractDecorator::FeatureExtract(std::span<const float> samples,
                                                       FloatMatrix& features) {
  if (!inner_) {
    ZUN_LOGE("feature extract instance is null");
    return ERROR_CODE_FAILED;
  }
  FloatMatrix plain;
  if (inner_->FeatureExtract(samples, plain) != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("feature extract failed");
    return ERROR_CODE_FAILED;
  }
  if (plain.Empty()) {
    ZUN_LOGE("Input matrix is invalid, mfcc rows: %{public}d, cmvn rows: %{public}d", 0, 0);
    return ERROR_CODE_FAILED;
  }

  auto normalized = NormalizeInSlidingWindow(plain, cmvnOptions_);
  if (!normalized) {
    ZUN_LOGE("Cmvn window size is invalid, size: %{public}d", cmvnOptions_.windowSize);
    return ERROR_CODE_FAILED;
  }
  features = std::move(*normalized);
  KeepVoiced(ComputeVadEnergy(vadOptions_, plain), features);
  return ERROR_CODE_SUCCESS;
}

}  // namespace Tonmerk::Zun
