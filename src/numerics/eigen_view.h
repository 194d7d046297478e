// Eigen's view of numbers that something else owns. For source files only: Eigen is slow to
// compile.
#pragma once

#include <iterator>
#include <type_traits>

#include <Eigen/Core>

#include "numerics/matrix.h"

namespace Tonmerk::Zun {

template <typename T>
using RowMajorMatrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

template <typename T>
auto AsMatrix(Matrix<T>& matrix) {
  return RowMajorMatrix<T>::Map(matrix.Values().data(), matrix.Rows(), matrix.Cols());
}

template <typename T>
auto AsMatrix(const Matrix<T>& matrix) {
  return RowMajorMatrix<T>::Map(matrix.Values().data(), matrix.Rows(), matrix.Cols());
}

// A vector, array or span as a column vector.
template <typename Range>
auto AsVector(Range&& numbers) {
  using Scalar = std::remove_cvref_t<decltype(*std::data(numbers))>;
  return Eigen::VectorX<Scalar>::Map(std::data(numbers), std::size(numbers));
}

// The same, for arithmetic element by element.
template <typename Range>
auto AsArray(Range&& numbers) {
  using Scalar = std::remove_cvref_t<decltype(*std::data(numbers))>;
  return Eigen::ArrayX<Scalar>::Map(std::data(numbers), std::size(numbers));
}

}  // namespace Tonmerk::Zun
