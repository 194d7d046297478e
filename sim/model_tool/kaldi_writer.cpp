/*
 * Serialises vectors, matrices and PLDA models in kaldi's binary form: one mark at the front of
 * the file, then each object as a type token, its sizes and its raw values in the machine's own
 * byte order.
 */
#include "model_tool/kaldi_writer.h"

#include <cstdint>
#include <initializer_list>

namespace Tonmerk::Sim {
namespace {

// The explicit length is needed because the leading zero byte would otherwise end the string at
// once.
const std::string kBinaryMark("\0B", 2);

// `kind` is 'V' for a vector and 'M' for a matrix.
template <typename T>
std::string Object(char kind, std::initializer_list<size_t> sizes, std::span<const T> values) {
  // A float vector starts with "FV ", a double matrix with "DM ".
  std::string bytes = {sizeof(T) == sizeof(float) ? 'F' : 'D', kind, ' '};
  for (const size_t size : sizes) {
    const auto stored = static_cast<int32_t>(size);
    // Each size is preceded by its own width in bytes, which is 4.
    bytes.push_back(sizeof(stored));
    bytes.append(reinterpret_cast<const char*>(&stored), sizeof(stored));
  }
  return bytes.append(reinterpret_cast<const char*>(values.data()), values.size_bytes());
}

template <typename T>
std::string VectorObject(std::span<const T> vector) {
  return Object('V', {vector.size()}, vector);
}

template <typename T>
std::string MatrixObject(const Zun::Matrix<T>& matrix) {
  return Object('M', {matrix.Rows(), matrix.Cols()}, matrix.Values());
}

}  // namespace

std::string KaldiFile(std::span<const float> vector) { return kBinaryMark + VectorObject(vector); }

std::string KaldiFile(const Zun::FloatMatrix& matrix) { return kBinaryMark + MatrixObject(matrix); }

std::string KaldiFile(const Zun::Plda& plda) {
  return kBinaryMark + "<Plda> " + VectorObject<double>(plda.Mean()) +
         MatrixObject(plda.Transform()) + VectorObject<double>(plda.Psi()) + "</Plda> ";
}

}  // namespace Tonmerk::Sim
