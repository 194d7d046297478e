#include "algorithm/gmm/lane_fft.h"

#include <cmath>

namespace Tonmerk::Zun {

LaneFft::LaneFft() {
  for (int32_t k = 0; k < kNumBins; ++k) {
    const double angle = kTwoPi * k / kSize;
    cos_[k] = std::cos(angle);
    sin_[k] = std::sin(angle);
    bitReversed_[k] = bitReversed_[k / 2] / 2 + (k % 2) * (kNumBins / 2);
  }
}

// Reads each pair of samples as one complex number and transforms those in place, by decimation in
// frequency. The result is left in bit-reversed order.
void LaneFft::TransformPairs(Signal& signal) const {
  for (int32_t span = kSize / 2; span >= 2; span /= 2) {
    const int32_t twiddleStep = kNumBins / span;
    for (int32_t offset = 0; offset < span; offset += 2) {
      const Lanes c = Lanes::Constant(cos_[offset * twiddleStep]);
      const Lanes s = Lanes::Constant(sin_[offset * twiddleStep]);
      for (int32_t a = offset; a < kSize; a += 2 * span) {
        const int32_t b = a + span;
        const Lanes re = signal[a] - signal[b];
        const Lanes im = signal[a + 1] - signal[b + 1];
        signal[a] += signal[b];
        signal[a + 1] += signal[b + 1];
        signal[b] = re * c + im * s;
        signal[b + 1] = im * c - re * s;
      }
    }
  }
}

void LaneFft::Magnitudes(Signal& signal, Spectrum& magnitudes) const {
  TransformPairs(signal);
  // Bins k and -k of that transform hold between them bin k of the even and of the odd samples.
  for (int32_t k = 0; k < kNumBins; ++k) {
    const int32_t a = 2 * bitReversed_[k];
    const int32_t b = 2 * bitReversed_[(kNumBins - k) % kNumBins];
    const Lanes oddRe = signal[a + 1] + signal[b + 1];
    const Lanes oddIm = signal[b] - signal[a];
    const Lanes re = signal[a] + signal[b] + oddRe * cos_[k] + oddIm * sin_[k];
    const Lanes im = signal[a + 1] - signal[b + 1] + oddIm * cos_[k] - oddRe * sin_[k];
    magnitudes[k] = 0.5 * (re.square() + im.square()).sqrt();
  }
}

}  // namespace Tonmerk::Zun
