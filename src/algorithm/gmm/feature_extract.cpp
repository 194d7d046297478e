#include "algorithm/gmm/feature_extract.h"

#include <numeric>

#include <Eigen/Core>

#include "algorithm/gmm/mfcc_computer.h"
#include "numerics/gmm_info.h"
#include "platform/log.h"
#include "utils/pcm_preprocess.h"

namespace Tonmerk::Zun::FeatureExtract {
namespace {

constexpr char kLogTag[] = "FeatureExtract";

static_assert(MfccComputer::kDim == GMM_FEATURE_DIM);

// The sums in this file run in order and in single precision, which their rounding depends on.
void ZeroGlobalMean(Eigen::ArrayXf& samples) {
  constexpr float kFullScale = 32767.0F;
  const float mean = std::accumulate(samples.begin(), samples.end(), 0.0F) / samples.size();
  samples = (samples - mean).max(-kFullScale).min(kFullScale).round();
}

// Brings the highest sample to 3 dB below full scale. False when there is none above 0.
bool DBNorm(Eigen::ArrayXf& samples) {
  constexpr double kTargetPeak = 23197.259516915048;
  const float peak = samples.maxCoeff();
  if (peak <= 0.0F) return false;
  samples = (samples.cast<double>() * kTargetPeak / double{peak}).cast<float>();
  return true;
}

// Normalises the cepstra; the deltas keep their scale.
void FeatureNorm(FeaturesInfo& features) {
  using Cepstra = Eigen::Array<float, MfccComputer::kNumCeps, 1>;
  auto cepstra =
      Eigen::Map<Eigen::ArrayXXf>(features.frames.data(), features.dim, features.numFrames)
          .topRows<MfccComputer::kNumCeps>();
  Cepstra sum = Cepstra::Zero();
  Cepstra squares = Cepstra::Zero();
  for (const auto frame : cepstra.colwise()) {
    sum += frame;
    squares += frame.square();
  }
  const auto count = static_cast<float>(features.numFrames);
  const Cepstra mean = sum / count;
  const Cepstra deviation = (squares / count - mean.square()).unaryExpr([](float variance) {
    return variance > 0.0F ? std::sqrt(variance) : 1.0F;
  });
  for (auto frame : cepstra.colwise()) frame = (frame - mean) / deviation;
}

}  // namespace

std::vector<int16_t> KeepSpeech(std::span<const int16_t> pcm) {
  return SpeechUtils::DeleteSilence(SpeechUtils::DoDBNorm(pcm));
}

std::optional<FeaturesInfo> ComputeFeatures(std::span<const int16_t> pcm) {
  if (pcm.empty()) {
    ZUN_LOGE("BuffLen is 0");
    return std::nullopt;
  }
  const size_t numFrames = MfccComputer::CalcFramesNum(pcm.size());
  if (numFrames == 0) {
    ZUN_LOG(kError, "MfccComputer", "FramesNum error");
    return std::nullopt;
  }
  if (numFrames > kMaxFrames) {
    ZUN_LOGE("Params chk fail, row %{public}lu, col %{public}lu", numFrames,
             size_t{MfccComputer::kDim});
    ZUN_LOGE("MfccComputer PostProcess failed");
    return std::nullopt;
  }

  Eigen::ArrayXf samples = Eigen::ArrayX<int16_t>::Map(pcm.data(), std::ssize(pcm)).cast<float>();
  ZeroGlobalMean(samples);
  if (!DBNorm(samples)) {
    ZUN_LOGE("No sample above the mean");
    return std::nullopt;
  }

  // Never destroyed: a host may exit while an engine's thread is still at work.
  static const MfccComputer& computer = *new MfccComputer;
  FeaturesInfo features = computer.Compute({samples.data(), pcm.size()});
  FeatureNorm(features);
  return features;
}

}  // namespace Tonmerk::Zun::FeatureExtract
