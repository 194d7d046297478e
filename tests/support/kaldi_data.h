// The files of tests/data/kaldi/, for tests that link the internals.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/matrix.h"
#include "support/files.h"

namespace Tonmerk::Testing {

inline std::string KaldiDataPath(const std::string& name) {
  return SourcePath("tests/data/kaldi/" + name);
}

inline std::string KaldiBytes(const std::string& name) { return ReadFile(KaldiDataPath(name)); }

template <typename T>
std::vector<T> KaldiRaw(const std::string& name) {
  const std::string bytes = KaldiBytes(name);
  std::vector<T> values(bytes.size() / sizeof(T));
  std::memcpy(values.data(), bytes.data(), bytes.size());
  return values;
}

inline std::vector<float> KaldiSignal(const std::string& utterance) {
  const auto pcm = KaldiRaw<int16_t>("pcm/" + utterance + ".pcm");
  return {pcm.begin(), pcm.end()};
}

template <typename T>
Zun::Matrix<T> MatrixOf(size_t cols, const std::vector<T>& values) {
  Zun::Matrix<T> matrix(values.size() / cols, cols);
  std::ranges::copy(values, matrix.Values().begin());
  return matrix;
}

inline Zun::FloatMatrix KaldiFeatures(const std::string& name, size_t cols) {
  return MatrixOf(cols, KaldiRaw<float>(name + ".f32"));
}

template <typename T>
Zun::Matrix<T> KaldiTable(const std::string& name) {
  const std::string text = KaldiBytes(name + ".txt");
  std::istringstream stream(text);
  const std::vector<T> values(std::istream_iterator<T>(stream), {});
  return MatrixOf(values.size() / std::ranges::count(text, '\n'), values);
}

// How far two lists of numbers are apart. NaN, which passes no bound, unless they are equally long.
struct Difference {
  template <typename A, typename B>
  Difference(const A& a, const B& b) {
    if (a.size() != b.size()) largest = mean = std::numeric_limits<double>::quiet_NaN();
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      const double distance = std::abs(static_cast<double>(a[i]) - b[i]);
      if (std::isnan(distance) || distance > largest) largest = distance;
      mean += distance / static_cast<double>(a.size());
    }
  }

  double largest = 0;
  double mean = 0;
};

}  // namespace Tonmerk::Testing
