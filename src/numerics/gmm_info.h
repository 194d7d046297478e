#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Tonmerk::Zun {

// The dimension of the GMM scorer's features, and the largest that a mixture may have.
inline constexpr int32_t GMM_FEATURE_DIM = 32;
inline constexpr int32_t kGmmMaxMixtures = 256;

// Whether a variance is so small that the distance leaves its dimension out. Such a variance would
// still count in full in the log-determinant, and lift every frame's likelihood.
inline bool IsNegligibleVariance(double variance) {
  return std::abs(static_cast<float>(variance)) < 1e-6F;
}

// A Gaussian mixture with diagonal covariances: a speaker's model or a universal background model
// (UBM). A plain value; scoring never changes it, so threads may share one.
struct GmmInfo {
  int32_t numMixtures = 0;
  int32_t dim = 0;
  std::vector<double> logDets;    // For each mixture, the sum of the logarithms of its variances.
  std::vector<double> weights;    // One for each mixture.
  std::vector<double> means;      // numMixtures x dim, mixture after mixture.
  std::vector<double> variances;  // Likewise.

  // Takes the given counts and sets every value to 0. False, changing nothing, unless there are 1
  // to kGmmMaxMixtures mixtures of 1 to GMM_FEATURE_DIM dimensions.
  [[nodiscard]] bool InitGmmInfo(int32_t mixtureCount, int32_t dimension);

  // Brings `logDets` in step with `variances`.
  void UpdateLogDets();

  // Whether this is fit to be scored: counts in range, arrays to match, every value finite, every
  // variance large enough for the distance to count it, and weights that are each in [0, 1] and add
  // up to 1. No training gives anything else, so whatever reads a mixture from outside refuses one
  // that is not.
  bool IsValid() const { return Flaw().empty(); }
  // What makes this unfit, in words for a log line; empty when it is fit.
  std::string Flaw() const;

  std::span<const double> Means(int32_t m) const { return {means.data() + Offset(m), Width()}; }
  std::span<double> Means(int32_t m) { return {means.data() + Offset(m), Width()}; }
  std::span<const double> Variances(int32_t m) const {
    return {variances.data() + Offset(m), Width()};
  }
  std::span<double> Variances(int32_t m) { return {variances.data() + Offset(m), Width()}; }

  bool operator==(const GmmInfo&) const = default;
  // The same mixture, whatever the log-determinants, which whoever reads one computes again.
  bool IsSameMixture(const GmmInfo& other) const {
    return numMixtures == other.numMixtures && dim == other.dim && weights == other.weights &&
           means == other.means && variances == other.variances;
  }

 private:
  size_t Width() const { return static_cast<size_t>(dim); }
  size_t Offset(int32_t m) const { return static_cast<size_t>(m) * Width(); }
};

// For each frame of one utterance, the mixtures of a UBM that fit it best.
struct TopLists {
  int32_t topN = 0;
  std::vector<int32_t> topIndices;  // A row of `topN` mixture indices for each frame.

  std::span<const int32_t> Row(int32_t t) const {
    return {topIndices.data() + static_cast<size_t>(t) * topN, static_cast<size_t>(topN)};
  }
};

}  // namespace Tonmerk::Zun
