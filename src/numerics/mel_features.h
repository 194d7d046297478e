// Features on the mel scale, with kaldi's numbers. A row describes 25 ms of the signal, one every
// 10 ms, and its column 0 is the logarithm of that frame's energy. A signal too short for a frame
// gives an empty matrix. Each object serves one thread at a time.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "numerics/framing.h"
#include "numerics/matrix.h"
#include "numerics/real_fft.h"

namespace Tonmerk::Zun {

// The energy, then the logarithms of the energies in `bins` triangular mel filters.
class LogMelFilterBank {
 public:
  struct Options {
    size_t bins;
    double lowHz;
    double highHz;
    bool snipEdges;  // See Framing.
  };

  explicit LogMelFilterBank(const Options& options);

  FloatMatrix Compute(std::span<const float> signal);

 private:
  // The weights of a filter that are not zero.
  struct Filter {
    size_t firstBin = 0;
    std::vector<float> weights;
  };

  Framing framing_;
  std::vector<float> window_;
  std::vector<Filter> filters_;
  RealFft fft_;
};

// As many liftered cepstral coefficients as there are mel filters, with the energy in place of the
// first.
class MelCepstrum {
 public:
  explicit MelCepstrum(const LogMelFilterBank::Options& options);

  FloatMatrix Compute(std::span<const float> signal);

 private:
  LogMelFilterBank filterBank_;
  FloatMatrix transform_;  // From a row of the filter bank to a row of coefficients.
};

// The filters behind the MFCC and the filter-bank features that embedding networks are trained on.
inline constexpr LogMelFilterBank::Options kMfccBank{
    .bins = 40, .lowHz = 20, .highHz = 8000, .snipEdges = false};
inline constexpr LogMelFilterBank::Options kFbankBank{
    .bins = 80, .lowHz = 40, .highHz = 7800, .snipEdges = true};

}  // namespace Tonmerk::Zun
