#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "backend/tee/zun_ca_records.h"
#include "numerics/plda.h"

namespace Tonmerk::Sim {

// Scores one test embedding against models as the engine does on its own side. A request cannot say
// how to normalise lengths, so that is done as by default: always, and by the Euclidean norm.
class TaScorer {
 public:
  // `sqrtDim`: normalised embeddings have the square root of their dimension as length, not 1.
  TaScorer(std::span<const float> test, const Zun::PldaModelInfo& plda, bool cosine, bool sqrtDim);

  // `model` is the mean of `count` utterances. Nothing when the two cannot be compared.
  std::optional<double> Score(std::span<const float> model, int32_t count) const;

 private:
  // Empty for an embedding without a length.
  std::vector<float> Normalized(std::span<const float> embedding) const;

  bool cosine_;
  bool sqrtDim_;
  std::vector<float> test_;
  std::optional<Zun::Plda> plda_;
  std::optional<Zun::Plda::Test> pldaTest_;
};

}  // namespace Tonmerk::Sim
