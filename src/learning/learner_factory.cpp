#include "learning/learner_factory.h"

#include "learning/gmm_learner.h"
#include "learning/gmm_xvector_learner_composite.h"
#include "learning/rvector_learner_composite.h"
#include "learning/xvector_learner.h"
#include "platform/log.h"
#include "utils/make_shared.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN LearnerFactory";

std::shared_ptr<ILearner> MakeLearner(AlgType algType,
                                      const std::shared_ptr<ZunStateManager>& stateManager) {
  switch (algType) {
    case ALG_TYPE_GMM:
      return MakeSharedNoThrow<GmmLearner>();
    case ALG_TYPE_XVECTOR:
      return MakeSharedNoThrow<XvectorLearner>(stateManager);
    case ALG_TYPE_GMM_XVECTOR:
      return MakeSharedNoThrow<GmmXvectorLearnerComposite>(stateManager);
    case ALG_TYPE_RVECTOR:
      return MakeSharedNoThrow<RvectorLearnerComposite>();
    default:
      ZUN_LOGE("unknown alg type: %{public}d", algType);
      return nullptr;
  }
}

}  // namespace

std::shared_ptr<ILearner> LearnerFactory::CreateLearner(
    AlgType algType, const std::shared_ptr<ZunStateManager>& stateManager) {
  std::shared_ptr<ILearner> learner = MakeLearner(algType, stateManager);
  if (learner) {
    ZUN_LOGI("create learner(type %{public}d) success", algType);
  } else {
    ZUN_LOGI("create learner(type %{public}d) failed", algType);
  }
  return learner;
}

}  // namespace Tonmerk::Zun
