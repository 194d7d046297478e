/*
 * Puts the algorithm interface in front of a single XvectorImplement, which does the work. Init
 * creates that object, and every later call is handed to it. Before that, calls answer with an
 * error code, false, an empty result or nothing at all, so a caller has to look at what it gets
 * back. The batch calls reach the same object, because it holds the partly built model between
 * utterances. The one choice of method made here is how Verify scores.
 */
#include "embedding/xvector/xvector_algorithm.h"

#include "embedding/xvector/xvector_implement.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN IvectorAlgorithm";

}  // namespace

XvectorAlgorithm::XvectorAlgorithm(AlgType algType) : IAlgorithm(algType) {}

// Defined here because the header only declares XvectorImplement, and the unique_ptr needs the
// complete type to delete it.
XvectorAlgorithm::~XvectorAlgorithm() = default;

ErrorCode XvectorAlgorithm::Init(const AlgorithmConfig& config) {
  if (implementation_) {
    ZUN_LOGE("Ivector implement has inited");
    return ERROR_CODE_FAILED;
  }
  config_ = config;
  // The object stays even if its Init fails, so the check above refuses a second attempt. From
  // here on HasImplementation says that Init was called, not that it succeeded.
  implementation_ = std::make_unique<XvectorImplement>();
  return implementation_->Init(config);
}

void XvectorAlgorithm::UpdateConfig(const AlgorithmConfig& config) {
  if (HasImplementation()) implementation_->UpdateConfig(config);
}

ErrorCode XvectorAlgorithm::Enroll(std::span<const int16_t> samples, bool isEnd,
                                   const FilterCfgInfo& filterCfg, std::shared_ptr<IModel>& model) {
  if (!HasImplementation()) return ERROR_CODE_FAILED;
  return implementation_->Enroll(samples, isEnd, filterCfg, model);
}

ErrorCode XvectorAlgorithm::Learn(std::span<const int16_t> samples, const FilterCfgInfo& filterCfg,
                                  std::shared_ptr<IModel>& model) {
  if (!HasImplementation()) return ERROR_CODE_FAILED;
  return implementation_->Learn(samples, filterCfg, model);
}

ErrorCode XvectorAlgorithm::EnrollFeature(const IFeature& feature, std::shared_ptr<IModel>& model) {
  if (!HasImplementation()) return ERROR_CODE_FAILED;
  return implementation_->EnrollFeature(feature, model);
}

void XvectorAlgorithm::ResetBatch() {
  // No error is logged by the batch calls: before Init there simply is no batch to reset, save or
  // restore.
  if (implementation_) implementation_->ResetBatch();
}

bool XvectorAlgorithm::HasBatch() const { return implementation_ && implementation_->HasBatch(); }

std::any XvectorAlgorithm::SaveBatch() const {
  return implementation_ ? implementation_->SaveBatch() : std::any();
}

void XvectorAlgorithm::RestoreBatch(const std::any& batch) {
  if (implementation_) implementation_->RestoreBatch(batch);
}

ErrorCode XvectorAlgorithm::ExtractFeature(std::span<const int16_t> samples,
                                           const FilterCfgInfo& filterCfg,
                                           std::shared_ptr<IFeature>& feature) {
  if (!HasImplementation()) return ERROR_CODE_FAILED;
  return implementation_->ExtractFeature(samples, filterCfg, feature);
}

VerificationList XvectorAlgorithm::Verify(std::span<const int16_t> samples,
                                          const FilterCfgInfo& filterCfg, const ModelList& models) {
  if (!HasImplementation()) return {};
  // Goes by algType_, whereas new models are made for the algType of the config, so the two have
  // to agree.
  return algType_ == ALG_TYPE_RVECTOR_MS
             ? implementation_->VerifyWithRvectorMs(samples, filterCfg, models)
             : implementation_->Verify(samples, filterCfg, models);
}

VerificationList XvectorAlgorithm::VerifyFeature(const IFeature& feature, const ModelList& models) {
  if (!HasImplementation()) return {};
  return implementation_->VerifyFeature(feature, models);
}

std::optional<UserScores> XvectorAlgorithm::VerifyFeatureInTa(const IFeature& feature,
                                                              int32_t textIndex) {
  if (!HasImplementation()) return std::nullopt;
  return implementation_->VerifyFeatureInTa(feature, textIndex);
}

std::optional<float> XvectorAlgorithm::OwnScoreInTa(std::span<const float> embedding) const {
  if (!HasImplementation()) return std::nullopt;
  return implementation_->OwnScoreInTa(embedding);
}

// The directory is ignored, since the names come from what the strategy has recorded and not from
// a folder.
std::vector<std::string> XvectorAlgorithm::GetTADirFiles(const std::string& /*dir*/) {
  if (!HasImplementation()) return {};
  return implementation_->GetTADirFiles();
}

// The path is not looked up, so true does not prove that a model is stored there.
bool XvectorAlgorithm::CheckTAFileExist(const std::string& /*path*/) { return HasImplementation(); }

bool XvectorAlgorithm::RemoveModel() {
  return HasImplementation() && implementation_->RemoveModel();
}

ErrorCode XvectorAlgorithm::LoadNnetModel() {
  // Differs from the ERROR_CODE_FAILED of the other calls, but matches what XvectorImplement
  // answers when it has no network to load.
  return HasImplementation() ? implementation_->LoadNnetModel() : ERROR_CODE_NO_MEMORY;
}

void XvectorAlgorithm::UnloadNnetModel() {
  if (HasImplementation()) implementation_->UnloadNnetModel();
}

bool XvectorAlgorithm::HasImplementation() const {
  if (!implementation_) ZUN_LOGE("Ivector implement is a null pointer");
  return implementation_ != nullptr;
}

}  // namespace Tonmerk::Zun
