// What is done to an utterance of 16 kHz PCM before its features are taken. Invalid input is logged
// and changes nothing.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Tonmerk::SpeechUtils {

struct FilterParams {
  float fc;  // Cut-off frequency, Hz.
  float fs;  // Sampling frequency, Hz.
};

// Scales the samples so that the loudest lies 3 dB below full scale. All zeros stay zeros.
void DoDBNormInPlace(std::span<int16_t> samples);

// The same on a copy, which is empty only when `samples` is.
[[nodiscard]] std::vector<int16_t> DoDBNorm(std::span<const int16_t> samples);

// The samples without their quiet 100 ms frames and, within each other frame, without its leading
// zeros and its runs of four or more equal samples. May well be empty.
[[nodiscard]] std::vector<int16_t> DeleteSilence(std::span<const int16_t> samples);

// The two-tap low-pass y[i] = (1 - a) x[i] + a x[i - 1], with a = exp(-2 pi fc / fs), in place.
void FilterProcess(std::span<float> samples, const FilterParams& params);

}  // namespace Tonmerk::SpeechUtils
