/*
 * Keeps the enrolled and the learned models of one algorithm, takes an enrolment through to
 * storage and turns model scores into results with thresholds. Utterances go to algorithm_, which
 * hands back a model when it has enough; that model waits in newModel_ until SaveModel stores it
 * and makes it the enrolled one. For a verification, SetUtterance has to come before VerifyModels,
 * whose thresholds depend on the gender and signal-to-noise ratio it sets. The results stay beside
 * their models until cleared, for GetVerificationInfo to return and WriteAllVerificationInfo to
 * record.
 */
#include "algorithm/i_alg_leaf.h"

#include <vector>

#include "backend/tee/i_zun_ca.h"
#include "backend/tee/ta_read_back.h"
#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "config/threshold_manager.h"
#include "platform/log.h"
#include "utils/file_util.h"
#include "utils/string_util.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::FileUtil;
using Speech::Utils::StringUtil;

constexpr char kLogTag[] = "ZUN IAlgLeaf";

// A cosine lies within ±1, which two decimals would show too coarsely.
constexpr float kCosineToPercent = 100.0F;

// Divides by the count, so `values` must not be empty; the caller tests for that.
float PlainMean(const std::vector<float>& values) {
  float sum = 0.0F;
  for (const float value : values) sum += value;
  return sum / static_cast<float>(values.size());
}

std::shared_ptr<HistoryInfoMgr> FindHistory(const std::string& dataDir) {
  auto history = HistoryInfoMgr::GetInst(dataDir);
  if (!history) ZUN_LOGE("write verification info failed, history info is null");
  return history;
}

}  // namespace

ErrorCode IAlgLeaf::Init(const ThresholdManagerMap& thresholdManagers,
                         const AlgorithmConfig& config) {
  if (thresholdManagers.size() != 1 || !thresholdManagers.begin()->second) {
    ZUN_LOGE("threshold manager size is wrong");
    return ERROR_CODE_FAILED;
  }
  thresholdManagers_ = thresholdManagers;
  // Set before the steps below, since MakeAlgorithmDir builds its path from config_.
  config_ = config;
  modelPathInfo_ = InitModelPath(config);
  if (!MakeAlgorithmDir()) {
    ZUN_LOGE("make algorithm dir failed");
    return ERROR_CODE_FAILED;
  }
  if (const ErrorCode result = algorithm_->Init(config); result != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("init algorithm failed");
    return result;
  }
  // The answer is not looked at: a component with nobody enrolled still starts, and gets its model
  // through SaveModel.
  LoadEnrollModel();
  if (autoLearnerConfig_) LoadLearnModel();

  const auto history = FindHistory(config.dataDir);
  if (!history) return ERROR_CODE_FAILED;
  history->InitZunInfo(algType_);
  history->Flush();
  FollowState();
  return ERROR_CODE_SUCCESS;
}

bool IAlgLeaf::MakeAlgorithmDir() const {
  const std::string dir =
      config_.dataDir + (algType_ == ALG_TYPE_GMM ? Constants::GHMM_ENROLL_MODEL_DIR
                                                  : Constants::IVECTOR_ENROLL_MODEL_DIR);
  return FileUtil::CheckAndCreateDir(dir);
}

// True also when no model was loaded but the file is found to be absent, so ReloadModels can tell
// an empty enrolment from one that failed to load. The old models are gone in either case, as the
// list is cleared first.
bool IAlgLeaf::LoadEnrollModel() {
  const std::string path = modelPathInfo_.enrollModelDir + Constants::ENROLL_MODEL_NAME;
  enrollModelInfo_.models.clear();
  if (LoadModels({path}, enrollModelInfo_.models) == ERROR_CODE_SUCCESS) return true;
  ZUN_LOGW("load enroll model failed");
  // Where nobody is enrolled there is nothing to load.
  if (!config_.useSafeZone) return !FileUtil::FileExist(path);
  IZunCa* const zunCa = ZunCaFactory::GetZunCa();
  // Without a ZunCa to ask, absence cannot be established, and the load counts as failed.
  return zunCa != nullptr && zunCa->IsAbsent(path, algType_, MODEL_TYPE_ENROLL);
}

void IAlgLeaf::LoadLearnModel() {
  learnModelInfo_.models.clear();
  // A failure is only logged, and UpdateModel still reports success: learned models are optional
  // here.
  if (LoadModels(GetLearnModelPath(modelPathInfo_), learnModelInfo_.models) != ERROR_CODE_SUCCESS) {
    ZUN_LOGW("Load partial folder model");
  }
}

ErrorCode IAlgLeaf::UpdateModel() {
  ZUN_LOGI("update learn model, type: %{public}d", algType_);
  LoadLearnModel();
  return ERROR_CODE_SUCCESS;
}

ErrorCode IAlgLeaf::ReloadModels() {
  // Results made with the old models must not outlive them.
  ClearVerificationInfo();
  const bool loaded = LoadEnrollModel();
  if (autoLearnerConfig_) LoadLearnModel();
  return loaded ? ERROR_CODE_SUCCESS : ERROR_CODE_FAILED;
}

bool IAlgLeaf::RemoveModel() {
  learnModelInfo_.models.clear();
  ClearVerificationInfo();
  return algorithm_->RemoveModel();
}

ErrorCode IAlgLeaf::EnrollTakes(const PcmBufferList& buffers, EnrolledTakes& takes) {
  if (buffers.empty()) {
    ZUN_LOGE("pcm info is empty");
    return ERROR_CODE_FAILED;
  }
  // The first entry alone is enrolled; `takes` still gets a place for each, and the others keep
  // their default role.
  const PcmBufferInfo& utterance = buffers.front();
  std::shared_ptr<IModel> model;
  const ErrorCode result =
      algorithm_->Enroll(utterance.Samples(), utterance.isEnd, utterance.filterCfg, model);
  if (result != ERROR_CODE_SUCCESS) {
    ZUN_LOGW("enroll failed, error code: %{public}d", result);
    return result;
  }
  takes.resize(buffers.size());
  takes.front().role = model ? EnrolledTake::kCompletes : EnrolledTake::kCollected;
  if (model) {
    model->directory = modelPathInfo_.enrollModelDir;
    model->name = Constants::ENROLL_MODEL_NAME;
    // Replaces a model from an earlier round of the same enrolment, and the count goes up so that
    // a composite can compare rounds between children.
    newModel_ = std::move(model);
    ++newModelCount_;
  }
  return ERROR_CODE_SUCCESS;
}

ErrorCode IAlgLeaf::SaveModel(const std::string& /*userId*/) {
  if (!newModel_) {
    ZUN_LOGE("there is not enroll model, type: %{public}d", algType_);
    return ERROR_CODE_NO_ENROLL_MODEL;
  }
  // Ends the enrolment before the save, so whichever way that turns out, newModel_ is empty and
  // the batch reset. Only the refusal above leaves the collected utterances in place.
  const std::shared_ptr<IModel> model = TakeNewModel();
  ErrorCode saved = ERROR_CODE_FAILED;
  switch (model->SaveConfirmed("", &saved)) {
    case TaSaveVerdict::kDone:
      SetEnrolledModel(model);
      return ERROR_CODE_SUCCESS;
    case TaSaveVerdict::kUndone:
      break;
    case TaSaveVerdict::kInDoubt:
      // The model may have been stored after all, so it is removed rather than left for a later
      // load to pick up.
      if (!model->RemoveStored("")) ZUN_LOGE("remove the unconfirmed model failed");
      break;
  }
  ZUN_LOGE("the model is not saved, type: %{public}d", algType_);
  // `saved` can hold success although the verdict was not kDone, and the caller must still get an
  // error.
  return saved != ERROR_CODE_SUCCESS ? saved : ERROR_CODE_FAILED;
}

std::shared_ptr<IModel> IAlgLeaf::TakeNewModel() {
  // A copy of the pointer, taken first because AbandonEnrollment resets the member.
  std::shared_ptr<IModel> model = newModel_;
  AbandonEnrollment();
  return model;
}

void IAlgLeaf::AbandonEnrollment() {
  newModel_.reset();
  newModelCount_ = 0;
  algorithm_->ResetBatch();
}

// The snapshot shares the model by pointer. That suffices because EnrollTakes puts a new object in
// newModel_ and does not alter the old one.
std::any IAlgLeaf::SaveEnrollment() const {
  return Enrollment{newModel_, newModelCount_, algorithm_->SaveBatch()};
}

void IAlgLeaf::RestoreEnrollment(const std::any& enrollment) {
  const auto& saved = std::any_cast<const Enrollment&>(enrollment);
  newModel_ = saved.newModel;
  newModelCount_ = saved.newModelCount;
  algorithm_->RestoreBatch(saved.batch);
}

void IAlgLeaf::SetUtterance(const PcmBufferInfo& utterance) {
  gender_ = utterance.gender;
  Thresholds().SetSnrValue(utterance.snr);
}

// Values that IsScore refuses are dropped before the mean, so a failed model does not distort it:
// of three results with one refused, two are averaged. An empty model list gives no average.
IAlgLeaf::ModelScores IAlgLeaf::CalcModelsAvgScore(std::span<const int16_t> samples,
                                                   const ModelList& models) {
  if (models.empty()) return {};
  VerificationList results = algorithm_->Verify(samples, filterCfg_, models);
  std::erase_if(results, [](const VerificationInfo& result) { return !IsScore(result.score); });
  std::vector<float> scores;
  scores.reserve(results.size());
  for (const VerificationInfo& result : results) scores.push_back(result.score);
  return {std::move(results), MeanScore(scores)};
}

VerificationInfo IAlgLeaf::MakeResult(const std::string& modelName, float score) const {
  VerificationInfo result(modelName, score);
  auto decrease = ThresholdManager::DELTA_TYPE_NONE;
  result.threshold = Thresholds().GetThreshold({modelName, gender_}, decrease);
  result.thresholdStrategyType = decrease;
  return result;
}

// Without an average, `info` keeps the result it had, so ClearVerificationInfo has to run before a
// new verification.
bool IAlgLeaf::VerifyModels(std::span<const int16_t> samples, ModelInfo& info,
                            const std::string& modelName) {
  const std::optional<float> average = CalcModelsAvgScore(samples, info.models).average;
  if (!average) {
    ZUN_LOGI("there is no model, type: %{public}d", algType_);
    return false;
  }
  info.verificationInfo = MakeResult(modelName, *average);
  ZUN_LOGI("models average score %{public}f, type: %{public}d", *average, algType_);
  return info.verificationInfo->Passed();
}

VerificationMap IAlgLeaf::GetVerificationInfo() const {
  VerificationMap results;
  for (const ModelInfo* info : {&enrollModelInfo_, &learnModelInfo_}) {
    if (info->verificationInfo)
      results[{algType_, config_.text}].push_back(*info->verificationInfo);
  }
  return results;
}

void IAlgLeaf::ClearVerificationInfo() {
  enrollModelInfo_.verificationInfo.reset();
  learnModelInfo_.verificationInfo.reset();
}

void IAlgLeaf::WriteAllVerificationInfo() const {
  const std::optional<VerificationInfo>& enrolled = enrollModelInfo_.verificationInfo;
  const std::optional<VerificationInfo>& learned = learnModelInfo_.verificationInfo;
  if (!enrolled && !learned) return;
  const auto history = FindHistory(config_.dataDir);
  if (!history) return;

  // Of the scores written below, only a learned one of this type with cosine scoring is scaled:
  // 0.7349 becomes 73.49, where two decimals would leave 0.73.
  const bool cosine = algType_ == ALG_TYPE_XVECTOR && autoLearnerConfig_ &&
                      autoLearnerConfig_->iVectorScoreAlgType == SCORE_ALG_COSINE;
  history->EditAlgNode(Constants::PELMOR_ZUN_INFO, algType_, [&](Json::Value& node) {
    if (enrolled) {
      node[Constants::ENROLL_MODEL_SCORE] = StringUtil::Float2String(enrolled->score);
      node[Constants::ENROLL_MODEL_THRESHOLD] = StringUtil::Float2String(enrolled->threshold);
    }
    if (learned) {
      node[Constants::LEARN_MODEL_SCORE] =
          StringUtil::Float2String(cosine ? learned->score * kCosineToPercent : learned->score);
      node[Constants::LEARN_MODEL_THRESHOLD] = StringUtil::Float2String(learned->threshold);
    }
    // At least one of the two is present after the early return, so the dereference holds; the
    // learned one, where there is one, takes precedence.
    const VerificationInfo& last = learned ? *learned : *enrolled;
    // A statistic, and no decision: the average as it came, a failed model's score and all, as the
    // learner records it.
    node[Constants::LEARN_CACHE_MODEL_SCORE] =
        last.cacheScores.empty() ? Constants::NOT_MEASURED
                                 : StringUtil::Float2String(PlainMean(last.cacheScores));
    node[Constants::THRESHOLD_STRATEGY_TYPE] = std::to_string(last.thresholdStrategyType);
  });
  history->Flush();
}

}  // namespace Tonmerk::Zun
