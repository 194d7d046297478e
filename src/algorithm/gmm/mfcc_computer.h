#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "algorithm/gmm/lane_fft.h"
#include "algorithm/gmm/mel_banks.h"
#include "numerics/features_info.h"

namespace Tonmerk::Zun {

// Mel-frequency cepstra of 16 kHz audio: for every 10 ms, cepstra 1 to 16 and then their deltas.
// Holds only tables, so any number of threads may share one.
class MfccComputer {
 public:
  static constexpr int32_t kNumCeps = 16;
  static constexpr int32_t kDim = 2 * kNumCeps;

  MfccComputer();

  // The number of whole frames in so many samples.
  static size_t CalcFramesNum(size_t sampleCount);

  FeaturesInfo Compute(std::span<const float> samples) const;

 private:
  static constexpr int32_t kSampleRate = 16000;
  static constexpr int32_t kFrameLength = 320;
  static constexpr int32_t kFrameShift = 160;

  using Frames = std::array<const float*, Lanes::SizeAtCompileTime>;
  using Bands = Eigen::Matrix<double, Lanes::SizeAtCompileTime, MelBanks::kNumBands>;

  void Window(const Frames& frames, LaneFft::Signal& signal) const;
  Bands LogMelEnergies(const LaneFft::Spectrum& magnitudes) const;
  Eigen::Array<double, Lanes::SizeAtCompileTime, kNumCeps> Cepstra(const Bands& logEnergies) const;

  std::array<double, kFrameLength> hamming_{};
  LaneFft fft_;
  MelBanks melBanks_;
  Eigen::Matrix<double, MelBanks::kNumBands, kNumCeps> dct_;  // Cepstra 1 to kNumCeps.
  std::array<float, kNumCeps> lifter_{};
};

}  // namespace Tonmerk::Zun
