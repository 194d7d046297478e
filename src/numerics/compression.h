// The lossy compression that kaldi applies to stored matrices, reproduced to the bit: which steps
// round to float and which to double is part of the format.
#pragma once

#include <array>
#include <cstdint>

#include "numerics/matrix.h"

namespace Tonmerk::Zun {

// Replaces each value by what compressing the matrix and reading it back would give. The networks
// were trained on features stored that way. The values must be finite.
void CompressionRoundTrip(FloatMatrix& matrix);

// Codes spread evenly from the smallest value of a whole matrix to its largest.
struct LinearCodec {
  static constexpr int kTopCode = 65535;

  float lowest;
  float range;

  // The 16-bit code of `value`.
  uint16_t Encode(float value) const;
  // The value of one of the codes from 0 to `topCode`.
  float Decode(int code, int topCode = kTopCode) const;
};

// One byte for each value of a column. Half of the codes lie between the column's quartiles.
class ColumnCodec {
 public:
  // The 16-bit codes of the column's minimum, lower quartile, upper quartile and maximum.
  using Anchors = std::array<uint16_t, 4>;

  ColumnCodec(const LinearCodec& matrixCodec, const Anchors& anchors);

  int Encode(float value) const;
  float Decode(int code) const;

 private:
  float minimum_;
  float lowerQuartile_;
  float upperQuartile_;
  float maximum_;
};

}  // namespace Tonmerk::Zun
