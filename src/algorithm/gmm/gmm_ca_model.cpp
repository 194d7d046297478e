/*
 * Keeps a speaker's mixture behind the ZunCa interface instead of in a file. The overrides first
 * turn the path into a name with TrustedName, where an empty answer means giving up, and then pass
 * that name to zunCa_. Save and IsHeld also need gmmInfo to have been set beforehand, since Load
 * leaves it alone.
 */
#include "algorithm/gmm/gmm_ca_model.h"

#include "backend/tee/i_zun_ca.h"
#include "backend/tee/ta_read_back.h"
#include "config/constants.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN GhmmCAModel";

}  // namespace

GmmCaModel::GmmCaModel() : GmmModel(/*inTa=*/true), zunCa_(ZunCaFactory::GetZunCa()) {}

ModelType GmmCaModel::TypeOf(const std::string& modelName) {
  // The enrolment text may stand anywhere in the name, and a name without it counts as a learning
  // model. Load, Save, IsHeld and RemoveStored all derive the kind here, so they agree on it for
  // one name.
  const bool enrolled = modelName.find(Constants::ENROLL_MODEL_NAME) != std::string::npos;
  return enrolled ? MODEL_TYPE_ENROLL : MODEL_TYPE_LEARN;
}

ErrorCode GmmCaModel::Load(const std::string& path) {
  const std::string modelName = TrustedName(path);
  if (modelName.empty()) return ERROR_CODE_FAILED;
  if (zunCa_->LoadTAModel(modelName, ALG_TYPE_GMM, TypeOf(modelName), 0) != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("Load ca model failed");
    return ERROR_CODE_FAILED;
  }
  return ERROR_CODE_SUCCESS;
}

ErrorCode GmmCaModel::Save(const std::string& path) {
  const std::string modelName = TrustedName(path);
  if (modelName.empty()) return ERROR_CODE_FAILED;
  if (!gmmInfo || !gmmInfo->IsValid()) {
    ZUN_LOGE("Gmm info is invalid");
    return ERROR_CODE_FAILED;
  }
  if (zunCa_->GmmSaveModel(modelName, *gmmInfo, TypeOf(modelName)) != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("Save ca model failed");
    return ERROR_CODE_FAILED;
  }
  return ERROR_CODE_SUCCESS;
}

std::optional<TaHolding> GmmCaModel::IsHeld(const std::string& path) {
  const std::string modelName = TrustedName(path);
  if (modelName.empty() || !gmmInfo) return std::nullopt;
  return ReadGmmSaveBack(*zunCa_, modelName, TypeOf(modelName), *gmmInfo);
}

bool GmmCaModel::RemoveStored(const std::string& path) {
  const std::string modelName = TrustedName(path);
  if (modelName.empty()) return false;
  const ModelType type = TypeOf(modelName);
  const bool answered = zunCa_->RemoveTAModel(modelName, {.algType = ALG_TYPE_GMM,
                                                          .modelType = type}) == ERROR_CODE_SUCCESS;
  // The lambda holds references to this method's locals, so it must not outlive the call.
  return IsRemoved(answered,
                   [&] { return ReadGmmPresence(*zunCa_, modelName, ALG_TYPE_GMM, type); });
}

// Callers take a non-empty answer to mean that zunCa_ is not null, and dereference it without
// another check.
std::string GmmCaModel::TrustedName(const std::string& path) const {
  if (zunCa_ == nullptr) {
    ZUN_LOGE("ZunCa is nullptr");
    return {};
  }
  std::string modelName = GetModelName(path);
  if (modelName.empty()) ZUN_LOGE("Model name is empty");
  return modelName;
}

}  // namespace Tonmerk::Zun
