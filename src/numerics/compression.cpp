#include "numerics/compression.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "numerics/eigen_view.h"

namespace Tonmerk::Zun {
namespace {

// Up to this many rows, anchors for each column would take more room than they save.
constexpr size_t kMaxRowsWithoutAnchors = 8;

// How many steps of a column's byte lie below, between and above its quartiles.
constexpr int kLowSteps = 64;
constexpr int kMiddleSteps = 128;
constexpr int kHighSteps = 63;
constexpr int kLowerQuartileCode = kLowSteps;
constexpr int kUpperQuartileCode = kLowSteps + kMiddleSteps;

// Unlike std::clamp this turns a NaN, the quotient of an empty interval, into 0.
float ClampFromZero(float value, float top) {
  const float positive = value > 0 ? value : 0;
  return positive < top ? positive : top;
}

// A choice among three that the compiler can make for a whole vector of values without branching.
template <typename T>
T Pick(bool isLow, T low, bool isMiddle, T middle, T high) {
  const T notLow = isMiddle ? middle : high;
  return isLow ? low : notLow;
}

// The code that sorting would put at `rank`. Settling it bit by bit takes sixteen counts, which
// vectorise, and is several times as fast as std::nth_element with its unpredictable branches.
int CodeAtRank(std::span<const uint16_t> codes, size_t rank) {
  int found = 0;
  for (int bit = 1 << 15; bit != 0; bit >>= 1) {
    const auto trial = static_cast<uint16_t>(found | bit);
    uint32_t below = 0;
    for (const uint16_t code : codes) below += code < trial ? 1 : 0;
    found |= below <= rank ? bit : 0;
  }
  return found;
}

ColumnCodec::Anchors FindAnchors(std::span<const uint16_t> codes) {
  const size_t quarter = codes.size() / 4;
  const std::array<int, 4> wanted = {AsArray(codes).minCoeff(), CodeAtRank(codes, quarter),
                                     CodeAtRank(codes, 3 * quarter), AsArray(codes).maxCoeff()};
  // The anchors must rise strictly, so each leaves room for those after it.
  ColumnCodec::Anchors anchors{};
  int floor = 0;
  int ceiling = LinearCodec::kTopCode - 3;
  for (size_t i = 0; i < anchors.size(); ++i) {
    anchors[i] = static_cast<uint16_t>(std::clamp(wanted[i], floor, ceiling++));
    floor = anchors[i] + 1;
  }
  return anchors;
}

float AnchorValue(const LinearCodec& codec, uint16_t code) {
  return codec.lowest + codec.range * (1.0F / LinearCodec::kTopCode) * static_cast<float>(code);
}

}  // namespace

uint16_t LinearCodec::Encode(float value) const {
  const float position = ClampFromZero((value - lowest) / range, 1) * kTopCode;
  return static_cast<uint16_t>(position + 0.499);
}

float LinearCodec::Decode(int code, int topCode) const {
  const auto step = static_cast<float>(range * (1.0 / topCode));
  return lowest + static_cast<float>(code) * step;
}

ColumnCodec::ColumnCodec(const LinearCodec& matrixCodec, const Anchors& anchors)
    : minimum_(AnchorValue(matrixCodec, anchors[0])),
      lowerQuartile_(AnchorValue(matrixCodec, anchors[1])),
      upperQuartile_(AnchorValue(matrixCodec, anchors[2])),
      maximum_(AnchorValue(matrixCodec, anchors[3])) {}

int ColumnCodec::Encode(float value) const {
  const bool low = value < lowerQuartile_;
  const bool middle = value < upperQuartile_;
  const float from = Pick(low, minimum_, middle, lowerQuartile_, upperQuartile_);
  const float to = Pick(low, lowerQuartile_, middle, upperQuartile_, maximum_);
  const auto steps = Pick<float>(low, kLowSteps, middle, kMiddleSteps, kHighSteps);
  const int firstCode = Pick(low, 0, middle, kLowerQuartileCode, kUpperQuartileCode);
  const float position = ClampFromZero((value - from) / (to - from) * steps, steps);
  return firstCode + static_cast<int>(position + 0.5);  // NOLINT(bugprone-incorrect-roundings)
}

float ColumnCodec::Decode(int code) const {
  const bool low = code <= kLowerQuartileCode;
  const bool middle = code <= kUpperQuartileCode;
  const float from = Pick(low, minimum_, middle, lowerQuartile_, upperQuartile_);
  const float to = Pick(low, lowerQuartile_, middle, upperQuartile_, maximum_);
  const double step = Pick(low, 1.0 / kLowSteps, middle, 1.0 / kMiddleSteps, 1.0 / kHighSteps);
  const int firstCode = Pick(low, 0, middle, kLowerQuartileCode, kUpperQuartileCode);
  const float scaled = (to - from) * static_cast<float>(code - firstCode);
  return static_cast<float>(from + scaled * step);
}

void CompressionRoundTrip(FloatMatrix& matrix) {
  if (matrix.Empty()) return;
  const float lowest = AsMatrix(matrix).minCoeff();
  float highest = AsMatrix(matrix).maxCoeff();
  if (highest == lowest) highest = static_cast<float>(lowest + (1.0 + std::abs(lowest)));
  const LinearCodec linear{lowest, highest - lowest};

  if (matrix.Rows() <= kMaxRowsWithoutAnchors) {
    for (float& value : matrix.Values()) value = linear.Decode(linear.Encode(value));
    return;
  }

  std::vector<float> column(matrix.Rows());
  std::vector<uint16_t> codes(matrix.Rows());
  for (size_t col = 0; col < matrix.Cols(); ++col) {
    AsVector(column) = AsMatrix(matrix).col(col);
    std::ranges::transform(column, codes.begin(),
                           [&](float value) { return linear.Encode(value); });
    const ColumnCodec codec(linear, FindAnchors(codes));
    for (float& value : column) value = codec.Decode(codec.Encode(value));
    AsMatrix(matrix).col(col) = AsVector(column);
  }
}

}  // namespace Tonmerk::Zun
