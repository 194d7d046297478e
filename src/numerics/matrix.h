#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace Tonmerk::Zun {

// Numbers in rows of equal length, stored row after row without gaps. It only holds them:
// numerics/eigen_view.h lends them to Eigen for arithmetic, which keeps Eigen out of the headers.
template <typename T>
class Matrix {
 public:
  Matrix() = default;
  // All zeros. Without rows or without columns the matrix is 0 x 0.
  Matrix(size_t rows, size_t cols)
      : rows_(cols == 0 ? 0 : rows), cols_(rows == 0 ? 0 : cols), values_(rows * cols) {}

  size_t Rows() const { return rows_; }
  size_t Cols() const { return cols_; }
  bool Empty() const { return values_.empty(); }

  std::span<T> Values() { return values_; }
  std::span<const T> Values() const { return values_; }
  std::span<T> Row(size_t row) { return Values().subspan(row * cols_, cols_); }
  std::span<const T> Row(size_t row) const { return Values().subspan(row * cols_, cols_); }
  T& operator()(size_t row, size_t col) { return values_[row * cols_ + col]; }
  T operator()(size_t row, size_t col) const { return values_[row * cols_ + col]; }

  // Drops every row after the first `rows`.
  void KeepRows(size_t rows) {
    rows_ = std::min(rows, rows_);
    if (rows_ == 0) cols_ = 0;
    values_.resize(rows_ * cols_);
  }

  bool operator==(const Matrix&) const = default;

 private:
  size_t rows_ = 0;
  size_t cols_ = 0;
  std::vector<T> values_;
};

using FloatMatrix = Matrix<float>;
using DoubleMatrix = Matrix<double>;

// Whether `numbers` holds neither an infinity nor a NaN.
template <typename Range>
bool AllFinite(const Range& numbers) {
  return std::ranges::all_of(numbers, [](auto number) { return std::isfinite(number); });
}

}  // namespace Tonmerk::Zun
