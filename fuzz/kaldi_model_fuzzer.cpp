// Any bytes as a mean vector, an LDA matrix and a PLDA model: what loads is finite, takes memory in
// proportion to its file, and scores with a finite number or not at all.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "numerics/kaldi_format.h"

namespace {

using namespace Tonmerk::Zun;

void Require(bool condition) {
  if (!condition) std::abort();
}

void Score(const Plda& plda) {
  const std::vector<float> embedding(plda.Dim(), 1);
  const auto speaker = plda.PrepareSpeaker(embedding, 3);
  const auto test = plda.PrepareTest(embedding);
  if (speaker && test) Require(std::isfinite(Plda::Score(*speaker, *test).value_or(0)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  if (const auto vector = ParseKaldiVector(file)) {
    Require(vector->size() <= size && AllFinite(*vector));
  }
  if (const auto matrix = ParseKaldiMatrix(file)) {
    Require(matrix->Rows() * matrix->Cols() <= size && AllFinite(matrix->Values()));
  }
  if (const auto plda = ParseKaldiPlda(file)) {
    Score(*plda);
    if (const auto smoothed = plda->Smoothed(0.1)) Score(*smoothed);
  }
  return 0;
}
