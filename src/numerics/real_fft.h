#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

struct kiss_fftr_state;

namespace Tonmerk::Zun {

// The unscaled discrete Fourier transform of real samples. One thread at a time.
class RealFft {
 public:
  // `points` must be even.
  explicit RealFft(size_t points);
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  // The samples to transform. They start as zeros and only the caller changes them, so a frame
  // written to the front stays padded.
  std::span<float> Input() { return input_; }

  // The bins from 0 Hz to the Nyquist frequency, both included. Valid until the next call.
  std::span<const std::complex<float>> Transform();

 private:
  std::vector<float> input_;
  std::vector<std::complex<float>> bins_;
  std::vector<std::byte> planMemory_;
  kiss_fftr_state* plan_;
};

}  // namespace Tonmerk::Zun
