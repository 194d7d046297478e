#pragma once

#include <array>
#include <cstdint>

#include <Eigen/Core>

namespace Tonmerk::Zun {

// Pi and 2 pi to the digits that the background models were trained with, and so the front end's.
inline constexpr double kPi = 3.14159265358979;
inline constexpr double kTwoPi = 6.28318530717958;

// One value from each of four signals. Arithmetic on it fills the processor's vector registers
// with no shuffling, which a transform of a single signal cannot.
using Lanes = Eigen::Array4d;

// The magnitude spectra of four real signals at once, in double precision. Holds only tables, so
// any number of threads may share one.
class LaneFft {
 public:
  static constexpr int32_t kSize = 512;
  static constexpr int32_t kNumBins = kSize / 2;  // Up to, but without, the Nyquist bin.
  using Signal = std::array<Lanes, kSize>;
  using Spectrum = std::array<Lanes, kNumBins>;

  LaneFft();

  // Overwrites `signal`.
  void Magnitudes(Signal& signal, Spectrum& magnitudes) const;

 private:
  void TransformPairs(Signal& signal) const;

  std::array<double, kNumBins> cos_{};  // Of 2 pi k / kSize.
  std::array<double, kNumBins> sin_{};
  std::array<int32_t, kNumBins> bitReversed_{};
};

}  // namespace Tonmerk::Zun
