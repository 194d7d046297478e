#pragma once

#include <span>
#include <vector>

#include "numerics/matrix.h"
#include "numerics/real_fft.h"

namespace Tonmerk::Zun {

// The magnitude spectrum of 50 ms of an utterance, every 20 ms. One thread at a time.
class KaldiSpectrogram {
 public:
  KaldiSpectrogram();

  // 1025 magnitudes a row, from 0 to 8 kHz. Empty when `wave` is shorter than a frame.
  FloatMatrix ComputeFeatures(std::span<const float> wave);

 private:
  std::vector<float> window_;
  float scaleCoeff_;  // Makes the squared magnitudes a power density.
  RealFft fft_;
};

}  // namespace Tonmerk::Zun
