/*
 * Lists, for each spectrum bin from 250 to 7800 Hz, how its magnitude is split between
 * neighbouring mel bands.
 */
#include "algorithm/gmm/mel_banks.h"

#include <array>
#include <cmath>

namespace Tonmerk::Zun {
namespace {

// Single precision throughout: the background models were trained on filters rounded this way.
constexpr float kLowFreq = 250.0F;
constexpr float kHighFreq = 7800.0F;

float ToMel(float hz) { return 1127.0F * std::log(1.0F + hz / 700.0F); }
float ToHz(float mel) { return (std::exp(mel / 1127.0F) - 1.0F) * 700.0F; }

}  // namespace

MelBanks::MelBanks(float binSpacingHz) {
  std::array<float, kNumBands + 2> corners{};
  const float step = (ToMel(kHighFreq) - ToMel(kLowFreq)) / (kNumBands + 1);
  // Both ends are set directly, since a round trip through mel could round them.
  corners.front() = kLowFreq;
  for (int32_t i = 1; i <= kNumBands; ++i) corners[i] = ToHz(ToMel(kLowFreq) + step * i);
  corners.back() = kHighFreq;

  const auto firstBin = static_cast<int32_t>(kLowFreq / binSpacingHz);
  // At a spacing of 31.25 Hz the bins run from 8 to 249.
  const auto lastBin = static_cast<int32_t>(kHighFreq / binSpacingHz);
  int32_t band = 0;
  for (int32_t bin = firstBin; bin <= lastBin; ++bin) {
    const float hz = bin * binSpacingHz;
    while (band < kNumBands && corners[band + 1] <= hz) ++band;
    // The weight falls from 1 at corner `band` to 0 at the next: halfway between them it is 0.5.
    shares_.push_back({bin, band, (hz - corners[band + 1]) / (corners[band] - corners[band + 1])});
  }
}

}  // namespace Tonmerk::Zun
