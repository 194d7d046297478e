/*
 * Keeps an embedding under a name in the trusted application instead of in a file. Each operation
 * first turns its path into a name through TrustedName and gives up if that is empty, which also
 * covers a missing client. The name then decides more than the place: one that contains
 * ENROLL_MODEL_NAME is saved or removed as an enrolment, any other as a learned model.
 */
#include "embedding/xvector/xvector_ca_model.h"

#include "backend/tee/i_zun_ca.h"
#include "backend/tee/ta_read_back.h"
#include "config/constants.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN IvectorCAModel";

}  // namespace

// The client may be null here. The constructor cannot fail, so TrustedName reports it on first
// use.
XvectorCaModel::XvectorCaModel(AlgType type)
    : XvectorModel(type, /*inTa=*/true), zunCa_(ZunCaFactory::GetZunCa()) {}

ErrorCode XvectorCaModel::Load(const std::string& path) {
  const std::string modelName = TrustedName(path);
  if (modelName.empty()) return ERROR_CODE_FAILED;
  // MODEL_TYPE_ENROLL is sent whatever the name, even for a list of learned models. Set
  // `expectedDim` before calling, as it goes with the command.
  if (zunCa_->LoadTAModel(modelName, algType, MODEL_TYPE_ENROLL, expectedDim) !=
      ERROR_CODE_SUCCESS) {
    ZUN_LOGE("Load ca model failed");
    return ERROR_CODE_FAILED;
  }
  return ERROR_CODE_SUCCESS;
}

ErrorCode XvectorCaModel::Save(const std::string& path) {
  std::string modelName = TrustedName(path);
  if (modelName.empty() || !IsFitToSave(kLogTag)) return ERROR_CODE_FAILED;

  // Settled before the name is replaced below, so the type does not depend on what the fixed
  // r-vector name contains.
  const bool enrolled = modelName.find(Constants::ENROLL_MODEL_NAME) != std::string::npos;
  if (enrolled && algType == ALG_TYPE_RVECTOR) modelName = Constants::SEC_RVECTOR_TA_MODEL_FILE;
  const ModelCommInfo descriptor{.algType = algType,
                                 .modelType = enrolled ? MODEL_TYPE_ENROLL : MODEL_TYPE_LEARN,
                                 .textIndex = textIndex,
                                 .userIndex = userIndex,
                                 .modelId = ToTaModelId(modelId)};
  const ErrorCode result = algType == ALG_TYPE_RVECTOR_MS
                               ? zunCa_->SaveRvectorMsModel(modelName, embedding, descriptor)
                               : zunCa_->XvectorSaveModel(modelName, embedding, descriptor);
  if (result != ERROR_CODE_SUCCESS) ZUN_LOGE("CA ivector save model failed");
  return result;
}

std::optional<TaHolding> XvectorCaModel::IsHeld(const std::string& path) {
  // For the other types kNew means that nobody looked, while an empty result below means that the
  // question could not be asked.
  if (algType != ALG_TYPE_XVECTOR) return TaHolding::kNew;
  const std::string modelName = TrustedName(path);
  if (modelName.empty()) return std::nullopt;
  return ReadXvectorSaveBack(*zunCa_, modelName, embedding);
}

bool XvectorCaModel::RemoveStored(const std::string& path) {
  const std::string modelName = TrustedName(path);
  if (algType != ALG_TYPE_XVECTOR || modelName.empty()) return false;
  const bool enrolled = modelName.find(Constants::ENROLL_MODEL_NAME) != std::string::npos;
  const bool answered =
      zunCa_->RemoveTAModel(
          modelName,
          {.algType = algType, .modelType = enrolled ? MODEL_TYPE_ENROLL : MODEL_TYPE_LEARN}) ==
      ERROR_CODE_SUCCESS;
  // IsRemoved gets the answer to the command and also a way to read the model back, so it can go
  // by what is still stored. The reading needs `expectedDim` too.
  return IsRemoved(answered, [&] { return ReadXvector(*zunCa_, modelName, expectedDim); });
}

std::string XvectorCaModel::TrustedName(const std::string& path) const {
  // The other methods use zunCa_ without a check of their own, so they must call this first.
  if (zunCa_ != nullptr) return CheckedName(path, kLogTag);
  ZUN_LOGE("ZunCa is nullptr");
  return {};
}

}  // namespace Tonmerk::Zun
