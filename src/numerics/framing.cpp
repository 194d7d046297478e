/*
 * Cuts a signal into frames and prepares them for spectral analysis. CountFrames tells how many
 * indices ExtractFrame may be asked for under the same settings. Pre-emphasis and the windows are
 * separate steps that share no state.
 */
#include "numerics/framing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "numerics/eigen_view.h"

namespace Tonmerk::Zun {
namespace {

constexpr float kPreEmphasis = 0.97F;

// A signal shorter than a frame is mirrored more than once.
ptrdiff_t Mirror(ptrdiff_t index, ptrdiff_t size) {
  while (index < 0 || index >= size) index = index < 0 ? -index - 1 : 2 * size - 1 - index;
  return index;
}

std::vector<float> RaisedCosine(size_t length, double level, double exponent) {
  std::vector<float> window(length);
  // Dividing by length - 1 makes the window symmetric, with both ends at its lowest value. The
  // length must be at least 2.
  const double step = 2 * std::numbers::pi / static_cast<double>(length - 1);
  for (size_t i = 0; i < length; ++i) {
    const double value = level - (1 - level) * std::cos(step * static_cast<double>(i));
    window[i] = static_cast<float>(std::pow(value, exponent));
  }
  return window;
}

}  // namespace

size_t Framing::CountFrames(size_t samples) const {
  // With a shift of 160 and a length of 400, 16000 samples give 100 frames here and 98 below.
  if (!snipEdges) return (samples + shift / 2) / shift;
  return samples < length ? 0 : 1 + (samples - length) / shift;
}

void Framing::ExtractFrame(std::span<const float> signal, size_t index,
                           std::span<float> frame) const {
  auto first = static_cast<ptrdiff_t>(index * shift);
  // Frame 0 then starts at 80 - 200 = -120, which puts its centre in the middle of the first
  // shift.
  if (!snipEdges) first += static_cast<ptrdiff_t>(shift / 2) - static_cast<ptrdiff_t>(length / 2);

  std::span<const float> samples = frame;
  if (first >= 0 && first + length <= signal.size()) {
    samples = signal.subspan(first, length);
  } else {
    for (float& sample : frame) sample = signal[Mirror(first++, std::ssize(signal))];
  }
  // In the mirrored case `samples` is `frame` itself. That works because the mean is computed
  // before any element is overwritten.
  AsArray(frame) = AsArray(samples) - AsArray(samples).mean();
}

void PreEmphasize(std::span<const float> in, std::span<float> out) {
  out[0] = in[0] - kPreEmphasis * in[0];
  AsArray(out.subspan(1)) =
      AsArray(in.subspan(1)) - kPreEmphasis * AsArray(in.first(in.size() - 1));
}

std::vector<float> HammingWindow(size_t length) { return RaisedCosine(length, 0.54, 1); }

std::vector<float> PoveyWindow(size_t length) { return RaisedCosine(length, 0.5, 0.85); }

}  // namespace Tonmerk::Zun
