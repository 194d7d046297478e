/*
 * Normalizes feature rows by the statistics of a window that slides over them. Running sums of the
 * rows and of their squares follow the window, so a move costs only the rows that enter and leave.
 * This rests on both window ends moving forward only, and on the sums being doubles, which keeps
 * the rounding left behind by repeated adding and subtracting small.
 */
#include "numerics/sliding_normalization.h"

#include <algorithm>

#include "numerics/eigen_view.h"

namespace Tonmerk::Zun {
namespace {

constexpr int64_t kMinWindowSize = 100;
constexpr double kVarianceFloor = 1e-10;

struct Window {
  int64_t begin = 0;
  int64_t end = 0;

  bool operator==(const Window&) const = default;
};

// Neither end of the window ever moves back as `frame` advances.
Window WindowOf(int64_t frame, int64_t frames, const CmvnOptions& options) {
  const int64_t size = options.windowSize;
  Window window;
  window.begin = std::max<int64_t>(0, frame - (options.center ? size / 2 : size));
  window.end = options.center ? window.begin + size : std::max(frame + 1, kMinWindowSize);
  // A window past the last row is shifted back whole, then cut at row 0. With 1000 frames and a
  // centred size of 300, frame 990 gives 840 to 1140, shifted to 700 to 1000; with 50 frames it
  // becomes 0 to 50.
  const int64_t overhang = std::max<int64_t>(0, window.end - frames);
  return {std::max<int64_t>(0, window.begin - overhang), window.end - overhang};
}

}  // namespace

std::optional<FloatMatrix> NormalizeInSlidingWindow(const FloatMatrix& features,
                                                    const CmvnOptions& options) {
  if (options.windowSize < (options.center ? kMinWindowSize : 1)) return std::nullopt;

  const auto frames = static_cast<int64_t>(features.Rows());
  const auto row = [&](int64_t frame) { return AsArray(features.Row(frame)).cast<double>(); };
  Eigen::ArrayXd sum = Eigen::ArrayXd::Zero(features.Cols());
  Eigen::ArrayXd sumOfSquares = sum;
  Eigen::ArrayXd mean = sum;
  Eigen::ArrayXd scale = Eigen::ArrayXd::Ones(features.Cols());
  Window summed;

  FloatMatrix normalized(features.Rows(), features.Cols());
  for (int64_t frame = 0; frame < frames; ++frame) {
    // Most utterances are shorter than the window, which then never moves.
    if (const Window window = WindowOf(frame, frames, options); window != summed) {
      for (; summed.end < window.end; ++summed.end) {
        sum += row(summed.end);
        sumOfSquares += row(summed.end).square();
      }
      for (; summed.begin < window.begin; ++summed.begin) {
        sum -= row(summed.begin);
        sumOfSquares -= row(summed.begin).square();
      }
      const auto count = static_cast<double>(window.end - window.begin);
      mean = sum / count;
      if (options.normalizeVariance) {
        // Equal rows give a variance of zero, or slightly below it by rounding; the floor keeps
        // the root real and the inverse finite.
        scale = (sumOfSquares / count - mean.square()).max(kVarianceFloor).sqrt().inverse();
      }
    }
    AsArray(normalized.Row(frame)) = ((row(frame) - mean) * scale).cast<float>();
  }
  return normalized;
}

}  // namespace Tonmerk::Zun
