#include "embedding/xvector/xvector_alg_leaf.h"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <utility>

#include "algorithm/algorithm_factory.h"
#include "config/config_parser.h"
#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "embedding/xvector/i_strategy_type_alg.h"
#include "embedding/xvector/ta_model_lists.h"
#include "embedding/xvector/xvector_model.h"
#include "platform/log.h"
#include "utils/file_util.h"
#include "utils/meta_keys.h"
#include "utils/string_util.h"

namespace Tonmerk::Zun {
namespace {

using Constants::ENROLL_MODEL_NAME;
using Constants::LEARN_MODEL_NAME;
using Speech::Utils::FileUtil;
using Speech::Utils::StringUtil;

constexpr char kLogTag[] = "ZUN IvectorAlgLeaf";

// The values of "proc_nnet_model".
constexpr int32_t kLoadNetwork = 0;
constexpr int32_t kUnloadNetwork = 1;

// A model outside these folders, the enrolment too, counts as a template.
constexpr std::pair<std::string_view, LearnModelType> kKindFolders[] = {
    {Constants::CACHE_DIR, LEARN_MODEL_TYPE_CACHE},
    {Constants::HIGH_ALG_DIR, LEARN_MODEL_TYPE_HIGH_ALG},
    {Constants::HIGH_ASR_DIR, LEARN_MODEL_TYPE_HIGH_ASR},
};

LearnModelType GetLearnModelType(std::string_view path) {
  for (const auto& [folder, type] : kKindFolders) {
    if (path.find(folder) != std::string_view::npos) return type;
  }
  return LEARN_MODEL_TYPE_TEMPLATE;
}

// Sorts the scores of `models`, of which the enrolment's is the first, into `result`.
void GetModelScore(const VerificationList& models, VerificationInfo& result) {
  for (const VerificationInfo& model : models) {
    ZUN_LOGI("score is %{public}f, learn model type is %{public}d", model.score, model.modelType);
    result.scoresByType[model.modelType].push_back(model.score);
    if (model.modelType != LEARN_MODEL_TYPE_CACHE) result.templateScores.push_back(model.score);
  }
  result.scoresByType[LEARN_MODEL_TYPE_ENROLL] = {models.front().score};
  ZUN_LOGI("enroll score is %{public}f", models.front().score);
}

}  // namespace

ErrorCode XvectorAlgLeaf::Init(const ThresholdManagerMap& thresholdManagers,
                               const AlgorithmConfig& config) {
  algorithm_ = AlgorithmFactory::CreateAlgorithm(ALG_TYPE_XVECTOR);
  if (!algorithm_) {
    ZUN_LOGE("create ivector algorithm failed");
    return ERROR_CODE_FAILED;
  }
  const ConfigParser parser(config.modelDir, config.dataDir);
  std::optional<XvectorModelConfig> modelConfig = parser.GetXvectorModelConfig(config.text);
  if (!modelConfig) {
    ZUN_LOGE("read ivector model config and auto learner config failed");
    return ERROR_CODE_CONFIG_INVALID;
  }
  xvectorModelConfig_ = std::move(*modelConfig);
  if (const auto engineConfig = parser.GetEngineConfig(config.text)) {
    filterCfg_.enable = engineConfig->filterEnable;
    filterCfg_.cutOff = engineConfig->filterCutoffFreq;
  }

  autoLearnerConfig_ = parser.GetAutoLearnerConfig(ALG_TYPE_XVECTOR, config.text);
  if (autoLearnerConfig_) {
    autoLearnerConfig_->iVectorScoreAlgType = xvectorModelConfig_.iVectorScoreAlgType;
    strategyAlg_ = StrategyTypeAlgFactory::CreateStrategyTypeAlg(autoLearnerConfig_->scoreStrategy);
    if (!strategyAlg_) {
      ZUN_LOGE("create strategy type alg failed");
      return ERROR_CODE_FAILED;
    }
    if (strategyAlg_->Init(*autoLearnerConfig_, config.dataDir) != ERROR_CODE_SUCCESS) {
      ZUN_LOGE("strategy type alg is failed");
      return ERROR_CODE_FAILED;
    }
  }
  return IAlgLeaf::Init(thresholdManagers, config);
}

void XvectorAlgLeaf::UpdateState(const ZunId& id, const ZunState& from, const ZunState& to) {
  if (strategyAlg_) strategyAlg_->UpdateState(id, from, to);
  IAlgLeaf::UpdateState(id, from, to);
}

void XvectorAlgLeaf::SetParameter(const MediaMeta& meta) {
  IAlgLeaf::SetParameter(meta);
  const std::optional<int32_t> request = meta.GetInt32(MetaKey::kProcNnetModel);
  if (!request) return;
  ZUN_LOGI("ProcNnetModel: %{public}d", *request);
  if (*request == kLoadNetwork) {
    algorithm_->LoadNnetModel();
  } else if (*request == kUnloadNetwork) {
    algorithm_->UnloadNnetModel();
  } else {
    ZUN_LOGE("invalid value:%{public}d", *request);
  }
}

// ---- Finding and loading the models ----

ModelPathInfo XvectorAlgLeaf::InitModelPath(const AlgorithmConfig& config) const {
  if (config.useSafeZone) return {Constants::SEC_IV_ENROLL_DIR};
  const std::string& root = config.dataDir;
  if (!autoLearnerConfig_) return {root + Constants::IVECTOR_ENROLL_MODEL_DIR};
  const bool averaged = autoLearnerConfig_->scoreStrategy == SCORE_STRATEGY_LEARN_MODEL;
  return {.enrollModelDir = root + Constants::IVECTOR_ENROLL_MODEL_DIR,
          .learnModelDir = root + (averaged ? Constants::IVECTOR_LEARN_MODEL_DIR
                                            : Constants::IVECTOR_TEMPLATE_DIR),
          .cacheModelDir = root + Constants::IVECTOR_CACHE_TEMPLATE_DIR,
          .highAlgModelDir = root + Constants::IVECTOR_TEMPLATE_HIGH_ALG_DIR,
          .highAsrModelDir = root + Constants::IVECTOR_TEMPLATE_HIGH_ASR_DIR};
}

std::vector<std::string> XvectorAlgLeaf::GetLearnModelPath(const ModelPathInfo& pathInfo) const {
  if (config_.useSafeZone) return algorithm_->GetTADirFiles(pathInfo.learnModelDir);

  std::vector<std::string> paths;
  const auto add = [&paths](const std::string& dir) {
    std::ranges::move(FileUtil::GetDirFilePath(dir), std::back_inserter(paths));
  };
  if (autoLearnerConfig_ && autoLearnerConfig_->pcmFilterStrategy == PCM_FILTER_STRATEGY_NSS) {
    add(pathInfo.highAlgModelDir);
    add(pathInfo.highAsrModelDir);
  } else {
    add(pathInfo.learnModelDir);
  }
  add(pathInfo.cacheModelDir);
  return paths;
}

ErrorCode XvectorAlgLeaf::LoadModels(const std::vector<std::string>& paths, ModelList& models) {
  ErrorCode result = ERROR_CODE_SUCCESS;
  for (const std::string& path : paths) {
    auto model = CreateModel(path);
    if (!model) return ERROR_CODE_FAILED;
    if (model->Load(path) != ERROR_CODE_SUCCESS) {
      // One damaged file must not cost the models that happen to be listed after it.
      ZUN_LOGE("Load model failed");
      result = ERROR_CODE_FAILED;
    } else if (config_.useSafeZone) {
      return LoadTAModels(path, models);
    } else {
      models.push_back(std::move(model));
    }
  }
  return result;
}

// The trusted application has loaded `list`. The models made here only name its entries.
ErrorCode XvectorAlgLeaf::LoadTAModels(const std::string& list, ModelList& models) const {
  const std::vector<std::string> paths = StringUtil::Split(list, kTaListSeparator);
  for (const std::string& path : paths) {
    // A list of learned models opens with the enrolment, which the leaf holds apart.
    if (paths.size() > 1 && path.find(ENROLL_MODEL_NAME) != std::string::npos) continue;
    auto model = CreateModel(path);
    if (!model) return ERROR_CODE_FAILED;
    model->directory += "/";
    models.push_back(std::move(model));
  }
  return ERROR_CODE_SUCCESS;
}

std::shared_ptr<IModel> XvectorAlgLeaf::CreateModel(const std::string& path) const {
  const auto model = std::dynamic_pointer_cast<XvectorModel>(
      AlgorithmFactory::CreateModel(ALG_TYPE_XVECTOR, config_.useSafeZone));
  if (!model) {
    ZUN_LOGE("Model create failed");
    return nullptr;
  }
  std::tie(model->directory, model->name) = FileUtil::GetDirAndFileName(path);
  model->expectedDim = xvectorModelConfig_.EmbeddingDim();
  // The folders that lead to the data directory are the host's, and say nothing of the kind.
  const size_t hostPart = config_.useSafeZone ? 0 : config_.dataDir.size();
  model->modelType = GetLearnModelType(path.substr(hostPart));
  return model;
}

bool XvectorAlgLeaf::RemoveModel() {
  const bool removed = IAlgLeaf::RemoveModel();
  // The trusted application scores an averaged model that it still has loaded in place of the
  // enrolment, until the enrolment is loaded alone. If that fails too, nobody is accepted.
  if (config_.useSafeZone && (!removed || enrollModelInfo_.models.empty())) LoadEnrollModel();
  return removed;
}

// ---- Verifying ----

Verdict XvectorAlgLeaf::Verify(const PcmBufferList& buffers) {
  ClearVerificationInfo();
  if (buffers.empty()) {
    ZUN_LOGE("buffer or pcminfo is null");
    return {};
  }
  const PcmBufferInfo& utterance = buffers.front();
  SetUtterance(utterance);
  ForgetDiscardedCache();
  const Verdict verdict =
      autoLearnerConfig_ && !learnModelInfo_.models.empty()
          ? VerifyWithLearn(utterance.Samples(), autoLearnerConfig_->scoreStrategy)
          : VerifyWithEnroll(utterance.Samples());
  WriteAllVerificationInfo();
  return verdict;
}

// The learner deletes the cache models' files when their probation ends, and nothing reloads the
// models then. A model whose file has gone must not vouch for anybody; while its file is there it
// counts, in whatever state. Models of the trusted application are no files here.
void XvectorAlgLeaf::ForgetDiscardedCache() {
  if (config_.useSafeZone) return;
  std::erase_if(learnModelInfo_.models, [](const std::shared_ptr<IModel>& model) {
    return model->modelType == LEARN_MODEL_TYPE_CACHE &&
           !FileUtil::FileExist(model->directory + "/" + model->name);
  });
}

Verdict XvectorAlgLeaf::VerifyWithEnroll(std::span<const int16_t> samples) {
  const bool accepted = VerifyModels(samples, enrollModelInfo_, ENROLL_MODEL_NAME);
  const std::optional<VerificationInfo>& enrolled = enrollModelInfo_.verificationInfo;
  if (!enrolled) return {};
  // Learning wants both results, so the enrolment stands in for what is yet to be learned.
  learnModelInfo_.verificationInfo.emplace(LEARN_MODEL_NAME, enrolled->score).threshold =
      enrolled->threshold;
  return {accepted, enrolled->score};
}

Verdict XvectorAlgLeaf::VerifyWithLearn(std::span<const int16_t> samples,
                                        ScoreStrategyType strategyType) {
  ZUN_LOGI("Verify strategy %{public}d", strategyType);
  const bool askStrategy = strategyType == SCORE_STRATEGY_LEARN_MODEL
                               ? VerifyModels(samples, learnModelInfo_, LEARN_MODEL_NAME)
                               : UnitedVerify(samples, strategyType);
  if (!learnModelInfo_.verificationInfo) return {};
  VerificationInfo& learned = *learnModelInfo_.verificationInfo;

  // A rejection shows the score that it was judged by, as before anything was learned: the fused
  // scorer passes it on with the GMM's acceptance.
  Verdict verdict = askStrategy ? strategyAlg_->CheckScore(learned, config_.sensibility)
                                : Verdict{.confidence = ScoreOrNothing(learned.score)};
  if (!verdict.accepted) {
    if (const std::optional<float> weighted = PassingModelWeightScore(learned)) {
      verdict.accepted = true;
      if (!verdict.confidence) verdict.confidence = weighted;
    }
  }
  if (learned.score == kNoAverage && enrollModelInfo_.verificationInfo) {
    learned.score = enrollModelInfo_.verificationInfo->score;
  }
  return verdict;
}

// Scores all models at once and leaves both results. False when that already rejects the utterance.
bool XvectorAlgLeaf::UnitedVerify(std::span<const int16_t> samples,
                                  ScoreStrategyType strategyType) {
  ModelList models = enrollModelInfo_.models;
  models.insert(models.end(), learnModelInfo_.models.begin(), learnModelInfo_.models.end());
  const auto [results, average] = CalcModelsAvgScore(samples, models);
  // Every strategy leans on the enrolment's score: no learned model may take its place.
  if (!average || enrollModelInfo_.models.empty() ||
      results.front().modelName != ENROLL_MODEL_NAME) {
    ZUN_LOGI("there is no model");
    return false;
  }

  VerificationInfo& learned =
      learnModelInfo_.verificationInfo.emplace(MakeResult(LEARN_MODEL_NAME, *average));
  GetModelScore(results, learned);
  WriteScoreListInfo(learned.templateScores);

  std::optional<VerificationInfo>& enrolled = enrollModelInfo_.verificationInfo;
  if (strategyType == SCORE_STRATEGY_UNITED) {
    return enrolled.emplace(MakeResult(ENROLL_MODEL_NAME, results.front().score)).Passed();
  }
  enrolled.emplace(ENROLL_MODEL_NAME, results.front().score).threshold = learned.threshold;
  return true;
}

std::optional<float> XvectorAlgLeaf::PassingModelWeightScore(const VerificationInfo& result) const {
  // Only "ModelWeightAdpt" brings scores of these kinds.
  std::optional<float> passing;
  for (const LearnModelType type :
       {LEARN_MODEL_TYPE_HIGH_ALG_WEIGHTED, LEARN_MODEL_TYPE_HIGH_ASR_WEIGHTED}) {
    const auto scores = result.scoresByType.find(type);
    if (scores == result.scoresByType.end() || scores->second.empty()) continue;
    const float score = scores->second.front();
    if (Exceeds(score, xvectorModelConfig_.modelWeightThres) && (!passing || score > *passing)) {
      passing = score;
    }
  }
  return passing;
}

void XvectorAlgLeaf::WriteScoreListInfo(std::span<const float> scores) const {
  const auto history = HistoryInfoMgr::GetInst(config_.dataDir);
  if (!history) {
    ZUN_LOGE("Write verification info failed, history info is null");
    return;
  }
  std::string text;
  for (const float score : scores)
    text += (text.empty() ? "" : ",") + StringUtil::Float2String(score);
  // Flushed with the rest of the verification's statistics.
  history->UpdateAlgNode(Constants::PELMOR_ZUN_INFO, ALG_TYPE_XVECTOR,
                         {{Constants::LEARN_MODEL_SCORE_LIST, text}});
}

}  // namespace Tonmerk::Zun
