#pragma once

#include <memory>

#include "algorithm/i_alg_component.h"
#include "algorithm/i_algorithm.h"
#include "algorithm/i_model.h"
#include "config/zun_types.h"

namespace Tonmerk::Zun {

// Makes the three parts of a scorer. An empty answer means that `type` has no such part, or that
// memory ran out. Any thread. Defined in engine/, the one folder that knows every scorer.
class AlgorithmFactory {
 public:
  static std::shared_ptr<IAlgComponent> CreateAlgComponent(AlgType type);
  static std::shared_ptr<IAlgorithm> CreateAlgorithm(AlgType type);
  static std::shared_ptr<IModel> CreateModel(AlgType type, bool isInTa);
};

}  // namespace Tonmerk::Zun
