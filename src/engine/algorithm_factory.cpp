/*
 * Maps an AlgType to a newly made component, algorithm or model. Each public method leaves the
 * choice to a switch of its own, logs the outcome and passes the pointer on. That pointer is null
 * for a type the switch does not know and when the object could not be allocated, so callers have
 * to check it. The three switches accept different sets of types, and a new type must be added to
 * each one that should support it.
 */
#include "algorithm/algorithm_factory.h"

#include "algorithm/gmm/gmm_alg_leaf.h"
#include "algorithm/gmm/gmm_algorithm.h"
#include "algorithm/gmm/gmm_ca_model.h"
#include "algorithm/gmm/gmm_model.h"
#include "embedding/multi_speaker/rvector_ms_alg_component.h"
#include "embedding/multi_speaker/rvector_ms_ca_model.h"
#include "embedding/rvector/rvector_alg_component.h"
#include "embedding/xvector/gmm_xvector_alg_composite.h"
#include "embedding/xvector/xvector_alg_leaf.h"
#include "embedding/xvector/xvector_algorithm.h"
#include "embedding/xvector/xvector_ca_model.h"
#include "embedding/xvector/xvector_model.h"
#include "platform/log.h"
#include "utils/make_shared.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN AlgorithmFactory";

std::shared_ptr<IAlgComponent> MakeComponent(AlgType type) {
  switch (type) {
    case ALG_TYPE_GMM:
      return MakeSharedNoThrow<GmmAlgLeaf>();
    case ALG_TYPE_XVECTOR:
      return MakeSharedNoThrow<XvectorAlgLeaf>();
    // The fused type exists only as a component: MakeAlgorithm and MakeModel log it as unknown and
    // return null.
    case ALG_TYPE_GMM_XVECTOR:
      return MakeSharedNoThrow<GmmXvectorAlgComposite>();
    case ALG_TYPE_RVECTOR:
      return MakeSharedNoThrow<RvectorAlgComponent>();
    case ALG_TYPE_RVECTOR_MS:
      return MakeSharedNoThrow<RvectorMSAlgComponent>();
    default:
      ZUN_LOGE("unknown alg type: %{public}d", type);
      return nullptr;
  }
}

std::shared_ptr<IAlgorithm> MakeAlgorithm(AlgType type) {
  switch (type) {
    case ALG_TYPE_GMM:
      return MakeSharedNoThrow<GmmAlgorithm>();
    case ALG_TYPE_XVECTOR:
    case ALG_TYPE_RVECTOR:
    case ALG_TYPE_RVECTOR_MS:
      // One class serves all three embedding scorers, and the type handed to it tells them apart.
      return MakeSharedNoThrow<XvectorAlgorithm>(type);
    default:
      ZUN_LOGE("unknown alg type: %{public}d", type);
      return nullptr;
  }
}

std::shared_ptr<IModel> MakeModel(AlgType type, bool isInTa) {
  switch (type) {
    case ALG_TYPE_GMM:
      // Both arms of the conditional must share a type, which works only while one model class
      // derives from the other.
      return isInTa ? MakeSharedNoThrow<GmmCaModel>() : MakeSharedNoThrow<GmmModel>();
    case ALG_TYPE_XVECTOR:
    case ALG_TYPE_RVECTOR:
      // The type is passed on because x-vector and r-vector models share these classes.
      return isInTa ? MakeSharedNoThrow<XvectorCaModel>(type)
                    : MakeSharedNoThrow<XvectorModel>(type);
    case ALG_TYPE_RVECTOR_MS:
      // The trusted application's variant takes no type, as this case is its only use here; the
      // file variant is the shared XvectorModel and needs one.
      return isInTa ? MakeSharedNoThrow<RvectorMsCaModel>() : MakeSharedNoThrow<XvectorModel>(type);
    default:
      ZUN_LOGE("unknown alg type: %{public}d, isInTa: %{public}d", type, isInTa);
      return nullptr;
  }
}

}  // namespace

std::shared_ptr<IAlgComponent> AlgorithmFactory::CreateAlgComponent(AlgType type) {
  auto component = MakeComponent(type);
  if (component) {
    ZUN_LOGI("create algorithm component success");
  } else {
    ZUN_LOGE("create algorithm component failed");
  }
  return component;
}

std::shared_ptr<IAlgorithm> AlgorithmFactory::CreateAlgorithm(AlgType type) {
  auto algorithm = MakeAlgorithm(type);
  if (algorithm) {
    ZUN_LOGI("create algorithm success");
  } else {
    ZUN_LOGE("create algorithm failed");
  }
  return algorithm;
}

std::shared_ptr<IModel> AlgorithmFactory::CreateModel(AlgType type, bool isInTa) {
  auto model = MakeModel(type, isInTa);
  // Success and failure share this one info line; an error line appears only for an unknown type,
  // from MakeModel.
  ZUN_LOGI("create model %{public}s, type: %{public}d, isInTa: %{public}d",
           model ? "succ" : "failed", type, isInTa);
  return model;
}

}  // namespace Tonmerk::Zun
