/*
 * Turns a signal into logarithms of mel energies, and those into cepstra. LogMelFilterBank builds
 * its window and filter weights once; Compute then takes up to 16 frames at a time, puts each
 * one's power spectrum into a lane and runs the filters over the lanes together. MelCepstrum
 * multiplies the resulting rows by a matrix fixed in its constructor. Compute works in the buffers
 * of `fft_`, so calls on one object must not overlap.
 */
#include "numerics/mel_features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "numerics/eigen_view.h"

namespace Tonmerk::Zun {
namespace {

constexpr size_t kFrameLength = 400;
constexpr size_t kFrameShift = 160;
constexpr size_t kFftPoints = 512;
constexpr size_t kSpectrumBins = kFftPoints / 2;  // No filter reaches the Nyquist bin.
constexpr double kHzPerBin = static_cast<double>(kFrontEndSampleRate) / kFftPoints;
constexpr float kEnergyFloor = std::numeric_limits<float>::epsilon();
constexpr double kLifter = 22;

// A filter spans too few bins to fill a vector register, so the filters and logarithms run over
// several frames at once, one to a lane.
constexpr size_t kLanes = 16;
using Lanes = Eigen::Array<float, kLanes, 1>;

double Mel(double hz) { return 1127 * std::log(1 + hz / 700); }

}  // namespace

LogMelFilterBank::LogMelFilterBank(const Options& options)
    : framing_{kFrameLength, kFrameShift, options.snipEdges},
      window_(PoveyWindow(kFrameLength)),
      filters_(options.bins),
      fft_(kFftPoints) {
  const double low = Mel(options.lowHz);
  // The peaks of n filters and the two outer edges make n + 1 gaps: 40 filters divide the range
  // into 41. So lowHz lies at position -1 and highHz at position n.
  const double spacing = (Mel(options.highHz) - low) / static_cast<double>(options.bins + 1);
  for (size_t bin = 0; bin < kSpectrumBins; ++bin) {
    // Counted in filters: filter i peaks at position i and is zero from one position away.
    const double position = (Mel(kHzPerBin * static_cast<double>(bin)) - low) / spacing - 1;
    for (size_t i = 0; i < filters_.size(); ++i) {
      const double weight = 1 - std::abs(position - static_cast<double>(i));
      if (weight <= 0) continue;
      // Positions rise with the bin, so a filter's nonzero weights are consecutive and its first
      // bin is enough to place them. A filter that no bin falls into stays empty, and Compute
      // gives it the floor.
      if (filters_[i].weights.empty()) filters_[i].firstBin = bin;
      filters_[i].weights.push_back(static_cast<float>(weight));
    }
  }
}

FloatMatrix LogMelFilterBank::Compute(std::span<const float> signal) {
  FloatMatrix features(framing_.CountFrames(signal.size()), 1 + filters_.size());
  const std::span<float> fftInput = fft_.Input().first(kFrameLength);
  std::array<float, kFrameLength> frame;
  Lanes frameEnergy = Lanes::Zero();
  // Eigen stores columns contiguously, so one column holds the same bin of 16 frames side by side,
  // ready for a vector register.
  Eigen::Array<float, kLanes, kSpectrumBins> power;
  power.setZero();

  for (size_t first = 0; first < features.Rows(); first += kLanes) {
    // With 20 frames the second round fills 4 lanes. The arithmetic still covers the other 12,
    // whose leftovers storeLogarithms does not copy.
    const size_t frames = std::min(kLanes, features.Rows() - first);
    for (size_t lane = 0; lane < frames; ++lane) {
      framing_.ExtractFrame(signal, first + lane, frame);
      // Taken before pre-emphasis and the window, which would change the energy.
      frameEnergy[lane] = AsVector(frame).squaredNorm();
      PreEmphasize(frame, fftInput);
      AsArray(fftInput) *= AsArray(window_);
      power.row(lane) = AsArray(fft_.Transform().first(kSpectrumBins)).abs2();
    }

    const auto storeLogarithms = [&](size_t column, const Lanes& energy) {
      // The floor keeps the logarithm finite: an energy of 0 gives about -15.94.
      const Lanes logarithms = energy.max(kEnergyFloor).log();
      for (size_t lane = 0; lane < frames; ++lane)
        features(first + lane, column) = logarithms[lane];
    };
    storeLogarithms(0, frameEnergy);
    for (size_t i = 0; i < filters_.size(); ++i) {
      Lanes energy = Lanes::Zero();
      size_t bin = filters_[i].firstBin;
      for (const float weight : filters_[i].weights) energy += weight * power.col(bin++);
      storeLogarithms(1 + i, energy);
    }
  }
  return features;
}

MelCepstrum::MelCepstrum(const LogMelFilterBank::Options& options)
    : filterBank_(options), transform_(1 + options.bins, options.bins) {
  using std::numbers::pi;
  const auto bins = static_cast<double>(options.bins);
  // The energy passes through; the rest is an orthonormal DCT-II times a sine lifter.
  transform_(0, 0) = 1;
  for (size_t coefficient = 1; coefficient < options.bins; ++coefficient) {
    const auto order = static_cast<double>(coefficient);
    // The lifter's factor is 12 at order 11, back to 1 at order 22 and -10 at order 33, where the
    // sine is -1.
    const double gain = (1 + kLifter / 2 * std::sin(pi * order / kLifter)) * std::sqrt(2 / bins);
    for (size_t bin = 0; bin < options.bins; ++bin) {
      const double phase = pi * order * (static_cast<double>(bin) + 0.5) / bins;
      transform_(1 + bin, coefficient) = static_cast<float>(gain * std::cos(phase));
    }
  }
}

FloatMatrix MelCepstrum::Compute(std::span<const float> signal) {
  const FloatMatrix energies = filterBank_.Compute(signal);
  // An empty result is 0 x 0, so its width would not match the rows of `transform_` in the
  // product.
  if (energies.Empty()) return {};
  FloatMatrix cepstra(energies.Rows(), transform_.Cols());
  AsMatrix(cepstra).noalias() = AsMatrix(energies) * AsMatrix(transform_);
  return cepstra;
}

}  // namespace Tonmerk::Zun
