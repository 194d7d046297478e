/*
 * Cuts the pre-emphasised signal into overlapping windowed frames and turns each into one row of
 * scaled FFT magnitudes. The constructor prepares window, scale and FFT once; ComputeFeatures then
 * works in the FFT's own input buffer, so calls on one object must not overlap.
 */
#include "embedding/pipeline/kaldi_spectrogram.h"

#include <cmath>

#include "numerics/eigen_view.h"
#include "numerics/framing.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN SpectrogramComputer";

constexpr Framing kFraming{.length = 800, .shift = 320, .snipEdges = true};
constexpr size_t kFftPoints = 2048;

}  // namespace

// Members are initialised in the order of their declaration, so window_ must stay declared before
// scaleCoeff_, which is computed from it.
KaldiSpectrogram::KaldiSpectrogram()
    : window_(HammingWindow(kFraming.length)),
      scaleCoeff_(std::sqrt(1 / (kFrontEndSampleRate * AsVector(window_).squaredNorm()))),
      fft_(kFftPoints) {
  ZUN_LOGI("scale coeff: %{public}.19f", scaleCoeff_);
}

FloatMatrix KaldiSpectrogram::ComputeFeatures(std::span<const float> wave) {
  // Partial frames are dropped: 1119 samples give one row, and 1120 give two, starting at samples
  // 0 and 320.
  FloatMatrix features(kFraming.CountFrames(wave.size()), kFftPoints / 2 + 1);
  if (features.Empty()) return features;
  ZUN_LOGI("ComputeFeatures enter, %{public}d, %{public}d, %{public}d, %{public}f",
           static_cast<int>(wave.size()), static_cast<int>(features.Rows()),
           static_cast<int>(features.Cols()), scaleCoeff_);

  // Unlike the mel features, this emphasises the signal as a whole and not each frame.
  std::vector<float> emphasized(wave.size());
  PreEmphasize(wave, emphasized);

  // A frame fills 800 of the 2048 input points. The other 1248 are padding, which this loop never
  // writes.
  const std::span<float> frame = fft_.Input().first(kFraming.length);
  for (size_t row = 0; row < features.Rows(); ++row) {
    kFraming.ExtractFrame(emphasized, row, frame);
    AsArray(frame) *= AsArray(window_);
    auto magnitudes = AsArray(features.Row(row));
    magnitudes = AsArray(fft_.Transform()).abs2();
    magnitudes = scaleCoeff_ * magnitudes.sqrt();  // A pass of its own, so that it vectorises.
  }
  return features;
}

}  // namespace Tonmerk::Zun
