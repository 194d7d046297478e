#pragma once

#include <memory>

#include "config/zun_types.h"
#include "learning/i_learner.h"

namespace Tonmerk::Zun {

class LearnerFactory {
 public:
  // The learner of a scorer, not yet initialised. Null when `algType` has none or memory ran out.
  static std::shared_ptr<ILearner> CreateLearner(
      AlgType algType, const std::shared_ptr<ZunStateManager>& stateManager);
};

}  // namespace Tonmerk::Zun
