#include "learning/gmm_learner.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "algorithm/algorithm_factory.h"
#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "platform/log.h"
#include "utils/durable_mark.h"
#include "utils/file_util.h"
#include "utils/string_util.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;
using Speech::Utils::DurableMark;
using Speech::Utils::FileUtil;
using Speech::Utils::StringUtil;

constexpr char kLogTag[] = "ZUN GhmmLearner";

// The averages over a folder without recordings: nothing holds against any of the models.
std::vector<float> NothingToHoldAgainst(size_t models) {
  return std::vector(models, std::numeric_limits<float>::max());
}

// Average scores: three models on the test recordings, and the new one on the enrolment's.
struct ModelTrial {
  float newModel;
  float learnModel;
  float enrollModel;
  float newModelOnEnrollPcm;
};

void WriteVerifyModelInfo(HistoryInfoMgr* history, const ModelTrial& trial) {
  ZUN_LOGI("new learn model score is %{public}f", trial.newModel);
  ZUN_LOGI("learn model score is %{public}f", trial.learnModel);
  ZUN_LOGI("enroll model score is %{public}f", trial.enrollModel);
  ZUN_LOGI("new learn model score on enroll pcms is %{public}f", trial.newModelOnEnrollPcm);
  if (history == nullptr) {
    ZUN_LOGE("history info is not initialized");
    return;
  }
  history->UpdateAlgNode(
      PELMOR_LEARN_INFO, ALG_TYPE_GMM,
      {{TEST_PCM_ON_NEW_MODEL_SCORES, StringUtil::Float2String(trial.newModel)},
       {TEST_PCM_ON_LEARN_MODEL_SCORES, StringUtil::Float2String(trial.learnModel)},
       {TEST_PCM_ON_ENROLL_MODEL_SCORES, StringUtil::Float2String(trial.enrollModel)},
       {ENROLL_PCM_ON_NEW_MODEL_SCORES, StringUtil::Float2String(trial.newModelOnEnrollPcm)}});
  history->Flush();
}

std::shared_ptr<IModel> LoadModel(const std::string& directory, const char* name, bool inTa) {
  std::shared_ptr<IModel> model = AlgorithmFactory::CreateModel(ALG_TYPE_GMM, inTa);
  if (!model) {
    ZUN_LOGE("Model create failed");
    return nullptr;
  }
  model->directory = directory;
  model->name = name;
  return model->Load("") == ERROR_CODE_SUCCESS ? model : nullptr;
}

}  // namespace

ErrorCode GmmLearner::VerifyModel(const std::string& testDir,
                                  const std::shared_ptr<IModel>& model) {
  if (autoLearnerConfig_.pcmConfigNumForVerify == 0) return ERROR_CODE_SUCCESS;

  ModelList models = LoadModels();
  if (models.empty()) {
    ZUN_LOGE("Load model failed");
    return ERROR_CODE_FAILED;
  }
  const size_t current = models.size() - 1;
  models.push_back(model);
  const auto onTestPcm = GetAverageVerificationScores(testDir, models);
  // Recordings that a commit could neither replace nor delete may be a previous speaker's.
  const bool enrolPcmInDoubt =
      DurableMark(dataDir_ + ENROLL_PCM_IN_DOUBT_MARK, DurableMark::Form::kFolder).IsSet();
  const auto onEnrollPcm = enrolPcmInDoubt
                               ? NothingToHoldAgainst(1)
                               : GetAverageVerificationScores(dataDir_ + ENROLL_PCM_DIR, {model});
  if (onTestPcm && onEnrollPcm) {
    const ModelTrial trial{onTestPcm->back(), (*onTestPcm)[current], onTestPcm->front(),
                           onEnrollPcm->front()};
    WriteVerifyModelInfo(history_.get(), trial);
    if (trial.newModel >= trial.learnModel && trial.newModel >= trial.enrollModel &&
        trial.newModelOnEnrollPcm >= autoLearnerConfig_.enrollPcmOnNewModelThreshold) {
      return ERROR_CODE_SUCCESS;
    }
  }
  ZUN_LOGI("verify model failed");
  return ERROR_CODE_FAILED;
}

std::optional<std::vector<float>> GmmLearner::GetAverageVerificationScores(
    const std::string& dir, const ModelList& models) const {
  std::optional<std::vector<std::string>> names(std::in_place);
  if (FileUtil::FileExist(dir)) names = FileUtil::GetDirFiles(dir);
  if (!names) return std::nullopt;
  if (names->empty()) return NothingToHoldAgainst(models.size());

  std::vector<float> averages(models.size());
  bool scoredAny = false;
  for (const std::string& name : *names) {
    const std::optional<PcmData> pcm = LoadPcm(dir + name);
    if (!pcm) return std::nullopt;
    const VerificationList results = algorithm_->Verify(pcm->Samples(), {}, models);
    // A recording without speech counts as 0 for every model, which favours none of them.
    if (results.empty()) continue;
    if (results.size() != models.size()) return std::nullopt;
    for (size_t i = 0; i < results.size(); ++i) {
      if (!IsScore(results[i].score)) return std::nullopt;
      averages[i] += results[i].score;
    }
    scoredAny = true;
  }
  if (!scoredAny) return std::nullopt;
  for (float& sum : averages) sum /= static_cast<float>(names->size());
  return averages;
}

ModelList GmmLearner::LoadModels() const {
  const bool inTa = autoLearnerConfig_.algModelInSafeZone;
  const auto enrolled = LoadModel(inTa ? SEC_GHMM_ENROLL_DIR : dataDir_ + GHMM_ENROLL_MODEL_DIR,
                                  ENROLL_MODEL_NAME, inTa);
  if (!enrolled) {
    ZUN_LOGE("Load enroll model failed");
    return {};
  }

  const std::string path = LearnModelDir() + LEARN_MODEL_NAME;
  if (inTa && !algorithm_->CheckTAFileExist(path)) {
    ZUN_LOGI("Ta learn model does not exist, will use ta enroll model");
    return {enrolled};
  }
  if (!inTa && !FileUtil::FileExist(path)) {
    ZUN_LOGI("learn model does not exist, will use enroll model");
    return {enrolled};
  }
  const auto learned = LoadModel(LearnModelDir(), LEARN_MODEL_NAME, inTa);
  if (!learned) {
    ZUN_LOGE("Load learn model failed");
    return {};
  }
  return {enrolled, learned};
}

std::string GmmLearner::LearnModelDir() const {
  return autoLearnerConfig_.algModelInSafeZone ? SEC_GHMM_LEARN_DIR
                                               : dataDir_ + GHMM_LEARN_MODEL_DIR;
}

ErrorCode GmmLearner::SaveModel(const std::shared_ptr<IModel>& model,
                                LearnModelType /*learnType*/) {
  model->directory = LearnModelDir();
  model->name = LEARN_MODEL_NAME;
  if (model->Save("") != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("save model failed");
    return ERROR_CODE_FAILED;
  }
  return ERROR_CODE_SUCCESS;
}

}  // namespace Tonmerk::Zun
