#pragma once

#include <cstdint>
#include <vector>

namespace Tonmerk::Zun {

// The GMM front end's triangular filters, evenly spaced on the mel scale. Each falls where the next
// one rises, so a bin of the spectrum is shared between at most two neighbours.
class MelBanks {
 public:
  static constexpr int32_t kNumBands = 24;

  // The bin gives `weight` of its magnitude to the band before `band`, and the rest to `band`.
  // The first slope has no band before it and the last, where `band` is kNumBands, none after.
  struct Share {
    int32_t bin;
    int32_t band;
    float weight;
  };

  explicit MelBanks(float binSpacingHz);

  // The bins of the analysed range, in ascending order.
  const std::vector<Share>& Shares() const { return shares_; }

 private:
  std::vector<Share> shares_;
};

}  // namespace Tonmerk::Zun
