/*
 * Trains a speaker's mixture from a batch of utterances, and scores utterances against such
 * mixtures. Enroll and Learn fill the same batch through ProcessTrainPcm; the call that completes
 * it takes the batch out, loads a mixture to start from and passes both to Train. Since the batch
 * is shared, a caller that switches between the two must reset or save it first. Verify scores
 * with the UBM as background, in this process or through the trusted application. Init has to
 * succeed before any of these three.
 */
#include "algorithm/gmm/gmm_algorithm.h"

#include <utility>

#include "algorithm/algorithm_factory.h"
#include "algorithm/gmm/feature_extract.h"
#include "algorithm/gmm/gmm_ca_model.h"
#include "algorithm/gmm/gmm_implement.h"
#include "backend/tee/i_zun_ca.h"
#include "backend/tee/ta_read_back.h"
#include "config/constants.h"
#include "platform/log.h"
#include "utils/file_util.h"

namespace Tonmerk::Zun {
namespace {

using Constants::ENROLL_MODEL_NAME;
using Constants::LEARN_MODEL_NAME;
using Speech::Utils::FileUtil;

constexpr char kLogTag[] = "ZUN GhmmAlgorithm";

std::string TrustedLearnModelName() {
  return std::string(Constants::SEC_GHMM_LEARN_DIR) + LEARN_MODEL_NAME;
}

// Leaves `model` untouched on failure. Enroll also succeeds without setting it while the batch is
// incomplete, so a caller has to look at `model`, not just at the code, to know that training is
// done.
ErrorCode Deliver(std::shared_ptr<IModel> trained, std::shared_ptr<IModel>& model) {
  if (!trained) {
    ZUN_LOGE("Train model error");
    return ERROR_CODE_FAILED;
  }
  model = std::move(trained);
  return ERROR_CODE_SUCCESS;
}

}  // namespace

ErrorCode GmmAlgorithm::Init(const AlgorithmConfig& config) {
  // Runs before anything can fail, so even an unsuccessful Init discards the utterances collected.
  ResetBatch();
  config_ = config;
  if (config.useSafeZone) {
    zunCa_ = ZunCaFactory::GetZunCa();
    if (zunCa_ == nullptr) {
      ZUN_LOGE("Get zun ca instance failed");
      return ERROR_CODE_FAILED;
    }
  }
  ConfigParser parser(config.modelDir, config.dataDir);
  const std::optional<GmmModelConfig> modelConfig = parser.GetGmmModelConfig(config.text);
  if (!modelConfig) {
    ZUN_LOGE("Initing model config error");
    return ERROR_CODE_CONFIG_INVALID;
  }
  ubmModelName_ = modelConfig->ubmModelName;
  // Stored last, because IsInitialized tests for its presence: a first Init that fails on the way
  // leaves the object uninitialised.
  parser_ = std::move(parser);
  return ERROR_CODE_SUCCESS;
}

ErrorCode GmmAlgorithm::Enroll(std::span<const int16_t> samples, bool /*isEnd*/,
                               const FilterCfgInfo& /*filterCfg*/, std::shared_ptr<IModel>& model) {
  if (!IsInitialized()) {
    ZUN_LOGE("Must be initialized when enrolling");
    return ERROR_CODE_FAILED;
  }
  if (!ProcessTrainPcm(samples)) {
    ZUN_LOGE("Enrolling preprocess error");
    return ERROR_CODE_FAILED;
  }
  // With `enrollNum` 3, the first two utterances return here and the third goes on to train. With
  // 0 or 1, every utterance with speech completes a batch.
  if (batch_.pcmCount < config_.enrollNum) {
    ZUN_LOGI("Enrolling count: %{public}d", batch_.pcmCount);
    return ERROR_CODE_SUCCESS;
  }

  // Taken out before the steps that may fail, so each return below leaves an empty batch for the
  // next enrolment.
  const Batch batch = std::exchange(batch_, {});
  const GmmInfo* start = LoadEnrolledModel();
  if (start == nullptr) {
    ZUN_LOGE("Load enrolled model error");
    return ERROR_CODE_FAILED;
  }
  return Deliver(Train(*start, batch), model);
}

ErrorCode GmmAlgorithm::Learn(std::span<const int16_t> samples, const FilterCfgInfo& /*filterCfg*/,
                              std::shared_ptr<IModel>& model) {
  if (!IsInitialized()) {
    ZUN_LOGE("Must be initialized before learning");
    return ERROR_CODE_FAILED;
  }
  if (!ProcessTrainPcm(samples)) {
    ZUN_LOGE("Learning preprocess error");
    return ERROR_CODE_FAILED;
  }
  if (batch_.pcmCount < config_.enrollNum) {
    ZUN_LOGI("Learning count: %{public}d", batch_.pcmCount);
    return ERROR_CODE_FAILED;
  }

  const Batch batch = std::exchange(batch_, {});
  const auto start = config_.useSafeZone ? LoadLearnedModelForCa() : LoadLearnedModel();
  if (!start) {
    ZUN_LOGE("Load learned model error");
    return ERROR_CODE_FAILED;
  }
  return Deliver(Train(*start, batch), model);
}

// Silence is cut and the level set for each utterance on its own, so a quiet take joins the batch
// at the same standard level as a loud one. The count goes up only when speech was appended, which
// keeps the two fields of the batch in step.
bool GmmAlgorithm::ProcessTrainPcm(std::span<const int16_t> samples) {
  if (samples.empty()) {
    ZUN_LOGE("Invalid buffer");
    return false;
  }
  const std::vector<int16_t> speech = FeatureExtract::KeepSpeech(samples);
  if (speech.empty()) {
    ZUN_LOGE("Recording holds no speech");
    return false;
  }
  batch_.speech.insert(batch_.speech.end(), speech.begin(), speech.end());
  ++batch_.pcmCount;
  return true;
}

// Answers with a pointer into the UBM that `ubmCache_` holds, not with a copy as the loaders for
// learning do. Use it at once and do not store it.
const GmmInfo* GmmAlgorithm::LoadEnrolledModel() {
  if (!FileUtil::FileExist(UbmPath())) {
    ZUN_LOGE("Enroll ubm not exist");
    return nullptr;
  }
  const Ubm* ubm = ubmCache_.Get(UbmPath());
  if (ubm == nullptr) {
    ZUN_LOGE("Enroll load world model error");
    return nullptr;
  }
  return &ubm->Info();
}

std::optional<GmmInfo> GmmAlgorithm::LoadLearnedModel() const {
  std::string path = config_.dataDir + Constants::GHMM_LEARN_MODEL_DIR + LEARN_MODEL_NAME;
  if (!FileUtil::FileExist(path)) {
    ZUN_LOGI("Learn model does not exist, use enroll model");
    path = config_.dataDir + Constants::GHMM_ENROLL_MODEL_DIR + ENROLL_MODEL_NAME;
  }
  if (!FileUtil::FileExist(path)) {
    ZUN_LOGE("Learn ubm not exist");
    return std::nullopt;
  }
  return GmmImplement::LoadUbmModel(path);
}

// Under SCORE_STRATEGY_LEARN_MODEL, learning starts from the learned model, or from the enrolled
// one if none was learned yet. Under any other strategy the name stays that of the UBM.
std::optional<GmmInfo> GmmAlgorithm::LoadLearnedModelForCa() const {
  const auto learning =
      parser_ ? parser_->GetAutoLearnerConfig(ALG_TYPE_GMM, config_.text) : std::nullopt;
  if (!learning || !HasZunCa()) return std::nullopt;

  std::string name = UbmPath();
  if (learning->scoreStrategy == SCORE_STRATEGY_LEARN_MODEL) {
    name = TrustedLearnModelName();
    if (!zunCa_->CheckFileExist(name, ALG_TYPE_GMM, MODEL_TYPE_LEARN)) {
      ZUN_LOGI("Learn model does not exist in safe zone, use enroll model");
      name = std::string(Constants::SEC_GHMM_ENROLL_DIR) + ENROLL_MODEL_NAME;
    }
  }
  // The type is derived from the name, since by now it may be that of any of three models.
  return zunCa_->GmmLoadModel(name, GmmCaModel::TypeOf(name));
}

// The features span the whole batch, so the cepstra are normalised over all its utterances
// together. The limit of kMaxFrames applies to the batch as well: at a row for every 10 ms, 3000
// frames are about 30 seconds of speech, and a longer batch gives no model.
std::shared_ptr<IModel> GmmAlgorithm::Train(const GmmInfo& start, const Batch& batch) const {
  const std::optional<FeaturesInfo> features = FeatureExtract::ComputeFeatures(batch.speech);
  if (!features) {
    ZUN_LOGE("Extract MFCC error");
    return nullptr;
  }
  std::optional<GmmInfo> adapted = GmmImplement::TrainModel(start, *features);
  if (!adapted) ZUN_LOGE("Train model error");
  // A failed adaptation skips the creation, and the cast passes null on, so the check below covers
  // failed training, failed creation and a model of another class.
  const auto model = std::dynamic_pointer_cast<GmmModel>(
      adapted ? AlgorithmFactory::CreateModel(ALG_TYPE_GMM, config_.useSafeZone) : nullptr);
  if (!model) {
    ZUN_LOGE("Training model error");
    return nullptr;
  }
  // No name is given here. While a model has none, VerifyOneModel scores it from `gmmInfo`, even
  // with `useSafeZone`.
  model->gmmInfo = std::move(adapted);
  return model;
}

VerificationList GmmAlgorithm::Verify(std::span<const int16_t> samples,
                                      const FilterCfgInfo& /*filterCfg*/, const ModelList& models) {
  if (!IsInitialized() || samples.empty() || models.empty()) {
    ZUN_LOGE("Verify check params failed: %{public}u, %{public}u", uint32_t{IsInitialized()},
             static_cast<uint32_t>(samples.size()));
    return {};
  }
  const Ubm* ubm = ubmCache_.Get(UbmPath());
  if (ubm == nullptr) {
    ZUN_LOGE("Load world model error");
    return {};
  }
  const auto features = FeatureExtract::ComputeFeatures(FeatureExtract::KeepSpeech(samples));
  if (!features) {
    ZUN_LOGE("Feature extract error");
    return {};
  }
  // The trusted application is promised its top lists in order.
  const std::optional<TopDistribs> top = ubm->GetTopDistribs(
      *features, config_.useSafeZone ? Ubm::Order::kBestFirst : Ubm::Order::kAny);
  if (!top) {
    ZUN_LOGE("Ghmm get top distribs failed");
    return {};
  }

  VerificationList results;
  // Features and top lists are computed once and shared by all models. The results follow the
  // order of `models` but may be fewer: if the second of three cannot be scored, only the first is
  // reported.
  for (const std::shared_ptr<IModel>& model : models) {
    const auto* gmmModel = dynamic_cast<const GmmModel*>(model.get());
    const auto score = gmmModel ? VerifyOneModel(*gmmModel, *ubm, *features, *top) : std::nullopt;
    if (!score) break;
    results.emplace_back(model->name, static_cast<float>(*score));
  }
  return results;
}

std::optional<double> GmmAlgorithm::VerifyOneModel(const GmmModel& model, const Ubm& ubm,
                                                   const FeaturesInfo& features,
                                                   const TopDistribs& top) const {
  std::optional<double> score;
  // A named model goes to the trusted application even if it also holds a mixture here. One with
  // neither route gets no score.
  if (config_.useSafeZone && !model.name.empty()) {
    if (!HasZunCa()) return std::nullopt;
    score = zunCa_->GmmGetScore(model.directory + "/" + model.name, top.logLikelihood, ubm.Info(),
                                top.lists, features);
    if (score) ZUN_LOGI("Ca verify score: %{public}lf", *score);
  } else if (model.gmmInfo) {
    score = ubm.GetScore(*model.gmmInfo, features, top);
    if (score) ZUN_LOGI("Verify score: %{public}lf", *score);
  }
  return score;
}

std::vector<std::string> GmmAlgorithm::GetTADirFiles(const std::string& dir) {
  if (!config_.useSafeZone) {
    ZUN_LOGE("Not support safe zone");
    return {};
  }
  // This probes for the one known file and lists nothing. `dir` must bring its own trailing
  // separator, as none is inserted.
  const std::string name = dir + LEARN_MODEL_NAME;
  if (!CheckTAFileExist(name)) return {};
  return {name};
}

bool GmmAlgorithm::CheckTAFileExist(const std::string& path) {
  if (!HasZunCa()) return false;
  const ModelType type = GmmCaModel::TypeOf(path);
  const bool exists = zunCa_->CheckFileExist(path, ALG_TYPE_GMM, type);
  if (!exists) ZUN_LOGE("Model not exist in ta, model type: %{public}d", type);
  return exists;
}

// Without `useSafeZone` there is nothing to remove in the trusted application, so this succeeds at
// once and leaves the files in the data directory alone. Otherwise the result rests on reading
// back whether the model is still present.
bool GmmAlgorithm::RemoveModel() {
  if (!config_.useSafeZone || zunCa_ == nullptr) return true;
  const std::string name = TrustedLearnModelName();
  const ModelCommInfo descriptor{.algType = ALG_TYPE_GMM, .modelType = MODEL_TYPE_LEARN};
  // Often nothing was learned, and the application may well refuse to remove what it does not hold:
  // a refusal is read back too.
  zunCa_->RemoveTAModel(name, descriptor);
  return IsRemoved(/*answered=*/true,
                   [&] { return ReadGmmPresence(*zunCa_, name, ALG_TYPE_GMM, MODEL_TYPE_LEARN); });
}

bool GmmAlgorithm::HasZunCa() const {
  if (zunCa_ == nullptr) ZUN_LOGE("Zun ca is nullptr");
  return zunCa_ != nullptr;
}

}  // namespace Tonmerk::Zun
