#include "algorithm/gmm/mfcc_computer.h"

#include <algorithm>
#include <cmath>

namespace Tonmerk::Zun {
namespace {

constexpr int32_t kLanes = Lanes::SizeAtCompileTime;
constexpr float kPreEmphasis = 0.97F;
constexpr double kCepLifter = 22.0;
constexpr int32_t kDeltaWindow = 2;

using Rows = Eigen::Map<Eigen::Array<float, Eigen::Dynamic, MfccComputer::kDim, Eigen::RowMajor>>;

// The slope of each cepstrum over the two frames on either side; the end frames are repeated.
void FillDeltas(Rows rows) {
  constexpr int32_t kNumCeps = MfccComputer::kNumCeps;
  constexpr float kDenominator = 2 * (1 * 1 + 2 * 2);
  if (rows.rows() < 2 * kDeltaWindow + 1) return;

  const auto cepstra = [&rows](Eigen::Index t) {
    return rows.row(std::clamp<Eigen::Index>(t, 0, rows.rows() - 1)).head<kNumCeps>();
  };
  for (Eigen::Index t = 0; t < rows.rows(); ++t) {
    rows.row(t).tail<kNumCeps>() =
        (cepstra(t + 1) - cepstra(t - 1) + 2.0F * (cepstra(t + 2) - cepstra(t - 2))) / kDenominator;
  }
}

}  // namespace

MfccComputer::MfccComputer() : melBanks_(static_cast<float>(kSampleRate) / LaneFft::kSize) {
  for (int32_t i = 0; i < kFrameLength; ++i) {
    hamming_[i] = 0.54 - 0.46 * std::cos(kTwoPi * i / (kFrameLength - 1));
  }
  // The cosines of the DCT-II come from one table of angles below pi, since with this value of pi
  // a larger angle would give a slightly different cosine.
  constexpr int32_t kPeriod = 2 * MelBanks::kNumBands;
  for (int32_t k = 1; k <= kNumCeps; ++k) {
    for (int32_t band = 0; band < MelBanks::kNumBands; ++band) {
      const int32_t angle = k * (2 * band + 1);
      const double sign = (angle / kPeriod) % 2 == 0 ? 1.0 : -1.0;
      dct_(band, k - 1) = sign * std::cos(angle % kPeriod * kPi / kPeriod);
    }
    lifter_[k - 1] = static_cast<float>(1.0 + kCepLifter / 2 * std::sin(k * kPi / kCepLifter));
  }
}

size_t MfccComputer::CalcFramesNum(size_t sampleCount) {
  return sampleCount < kFrameLength ? 0 : (sampleCount - kFrameLength) / kFrameShift + 1;
}

FeaturesInfo MfccComputer::Compute(std::span<const float> samples) const {
  const size_t frameCount = CalcFramesNum(samples.size());
  const auto numFrames = static_cast<int32_t>(frameCount);
  FeaturesInfo features{numFrames, kDim, std::vector<float>(frameCount * kDim)};
  Rows rows(features.frames.data(), numFrames, kDim);

  LaneFft::Signal signal;
  LaneFft::Spectrum magnitudes;
  for (int32_t first = 0; first < numFrames; first += kLanes) {
    // Lanes beyond the end of the utterance repeat its last frame, and are then dropped.
    const int32_t used = std::min(kLanes, numFrames - first);
    Frames frames{};
    for (int32_t lane = 0; lane < kLanes; ++lane) {
      frames[lane] = &samples[(first + std::min(lane, used - 1)) * kFrameShift];
    }
    Window(frames, signal);
    fft_.Magnitudes(signal, magnitudes);
    rows.block(first, 0, used, kNumCeps) =
        Cepstra(LogMelEnergies(magnitudes)).topRows(used).cast<float>();
  }
  FillDeltas(rows);
  return features;
}

// Pre-emphasises each frame on its own, tapers it and pads it with zeros.
void MfccComputer::Window(const Frames& frames, LaneFft::Signal& signal) const {
  const auto samplesAt = [&frames](int32_t i) {
    return Lanes(frames[0][i], frames[1][i], frames[2][i], frames[3][i]);
  };
  Lanes previous = samplesAt(0);
  signal[0] = previous * double{1.0F - kPreEmphasis} * hamming_[0];
  for (int32_t i = 1; i < kFrameLength; ++i) {
    const Lanes current = samplesAt(i);
    signal[i] = (current - previous * double{kPreEmphasis}) * hamming_[i];
    previous = current;
  }
  std::fill(signal.begin() + kFrameLength, signal.end(), Lanes::Zero());
}

MfccComputer::Bands MfccComputer::LogMelEnergies(const LaneFft::Spectrum& magnitudes) const {
  // A spare column at either end takes the shares of the bands that do not exist.
  Eigen::Array<double, kLanes, MelBanks::kNumBands + 2> energies;
  energies.setZero();
  for (const auto& [bin, band, weight] : melBanks_.Shares()) {
    const Lanes magnitude = magnitudes[bin].cast<float>().cast<double>();
    energies.col(band) += magnitude * double{weight};
    energies.col(band + 1) += magnitude * double{1.0F - weight};
  }
  return energies.middleCols<MelBanks::kNumBands>(1).max(1.0).log();
}

// Band by band, and scaled after the sum, for the rounding that the models were made with.
Eigen::Array<double, kLanes, MfccComputer::kNumCeps> MfccComputer::Cepstra(
    const Bands& logEnergies) const {
  Eigen::Array<double, kLanes, kNumCeps> cepstra = decltype(cepstra)::Zero();
  for (int32_t band = 0; band < MelBanks::kNumBands; ++band) {
    for (int32_t k = 0; k < kNumCeps; ++k) {
      cepstra.col(k) += logEnergies.col(band).array() * dct_(band, k);
    }
  }
  const double orthonormal = std::sqrt(2.0 / MelBanks::kNumBands);
  for (int32_t k = 0; k < kNumCeps; ++k) {
    cepstra.col(k) = cepstra.col(k) * orthonormal * double{lifter_[k]};
  }
  return cepstra;
}

}  // namespace Tonmerk::Zun
