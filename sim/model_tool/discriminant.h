// Finds the directions in which a network's outputs tell voices apart.
#pragma once

#include <cstddef>
#include <vector>

#include "numerics/matrix.h"

namespace Tonmerk::Sim {

struct Discriminant {
  std::vector<float> mean;
  // Applied after subtracting the mean. The takes of one voice then vary by about 1 in every
  // direction, and all the takes together by `variances`, which descend.
  Zun::FloatMatrix projection;
  std::vector<double> variances;
};

// The network's output for each take of one speaker saying one phrase.
using Voice = std::vector<std::vector<float>>;

// Whitens by the covariance within a voice and keeps the `dim` directions of largest total
// variance. Unlike a classical LDA this does not stop at one direction fewer than there are
// voices, which is what makes it work on a few speakers. Throws std::runtime_error unless the takes
// of some voice differ.
Discriminant TrainDiscriminant(const std::vector<Voice>& voices, size_t dim);

}  // namespace Tonmerk::Sim
