/*
 * Enrols, stores and scores many speakers for one wake-up text, with their models kept in files or
 * in the trusted application. Init builds the algorithm and then the model store. EnrollTakes
 * feeds takes to the algorithm until one yields a model, which waits in newModel_ until SaveModel
 * passes it to the store. Verify scores each utterance against the store's models and leaves the
 * results for GetParameter. With useSafeZone set, saves and removals are also judged by scores
 * that ReadInTa reads back from the application.
 */
#include "embedding/multi_speaker/rvector_ms_alg_component.h"

#include <algorithm>
#include <any>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include <json/value.h>

#include "algorithm/algorithm_factory.h"
#include "algorithm/score.h"
#include "backend/tee/i_zun_ca.h"
#include "backend/tee/ta_read_back.h"
#include "config/config_parser.h"
#include "config/constants.h"
#include "embedding/multi_speaker/zun_models_mgr.h"
#include "embedding/xvector/xvector_feature.h"
#include "embedding/xvector/xvector_model.h"
#include "platform/log.h"
#include "utils/file_util.h"
#include "utils/meta_keys.h"
#include "utils/path_check.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;

constexpr char kLogTag[] = "ZUN RvectorMSAlgComponent";

// The store's limit is taken from the capacity of the score record, so the two cannot drift apart.
constexpr size_t kMaxSpeakers = RvectorMsCaScoreInfo::kMaxEntries;

// No separator is added here or in LearnDir: the data directory and the constants have to bring
// it.
std::string EnrollDir(const std::string& dataDir) { return dataDir + IVECTOR_ENROLL_MODEL_DIR; }
std::string LearnDir(const std::string& dataDir) {
  return dataDir + ZUN_DIR + AUTOLEARN_DIR + IVECTOR_DIR;
}

}  // namespace

// algorithm_ is set only once its own Init has succeeded, and modelsMgr_ only at the end of
// LoadModels. When a first Init fails in LoadModels, the algorithm is there but the store is null,
// and Verify, SaveModel and RemoveUser all refuse on that.
ErrorCode RvectorMSAlgComponent::Init(const ThresholdManagerMap& /*thresholdManagers*/,
                                      const AlgorithmConfig& config) {
  config_ = config;
  if (!config.useSafeZone &&
      !Speech::Utils::FileUtil::CheckAndCreateDir(EnrollDir(config.dataDir))) {
    ZUN_LOGE("make enroll model dir failed");
    return ERROR_CODE_FAILED;
  }
  std::shared_ptr<IAlgorithm> algorithm = AlgorithmFactory::CreateAlgorithm(ALG_TYPE_RVECTOR_MS);
  if (!algorithm) {
    ZUN_LOGE("alloc algorithm failed");
    return ERROR_CODE_NO_MEMORY;
  }
  if (const ErrorCode result = algorithm->Init(config); result != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("init algorithm failed");
    return result;
  }
  algorithm_ = std::move(algorithm);
  return LoadModels();
}

// The model configuration comes first because the store needs the embedding's dimension.
ErrorCode RvectorMSAlgComponent::LoadModels() {
  const auto modelConfig =
      ConfigParser(config_.modelDir, config_.dataDir).GetXvectorModelConfig(config_.text);
  if (!modelConfig) {
    ZUN_LOGE("read ivector model configfailed");
    ZUN_LOGE("get model config failed");
    return ERROR_CODE_FAILED;
  }
  // Kept for ReadSpeakerInTa, whose test vector needs this length.
  embeddingDim_ = modelConfig->EmbeddingDim();
  const ZunModelsMgrOpts opts{.enrollDir = EnrollDir(config_.dataDir),
                              .learnDir = LearnDir(config_.dataDir),
                              .maxModelIdNum = kMaxSpeakers,
                              .dim = modelConfig->EmbeddingDim(),
                              .isInTa = config_.useSafeZone};
  std::shared_ptr<ZunModelsMgr> store = ZunModelsMgr::GetInst(config_.dataDir);
  if (!store) {
    ZUN_LOGE("models mgr inst is nullptr");
    return ERROR_CODE_NO_MEMORY;
  }
  if (!store->Init(opts)) {
    ZUN_LOGE("models mgr init failed");  // The document has been named.
    return ERROR_CODE_FAILED;
  }
  if (config_.useSafeZone) {
    IZunCa* const zunCa = ZunCaFactory::GetZunCa();
    if (zunCa == nullptr) {
      ZUN_LOGE("get zun ca failed");
      return ERROR_CODE_FAILED;
    }
    // Should this fail, the host must still be able to enrol and delete.
    zunCa->LoadTAModel(SEC_RVECTOR_TA_MODEL_FILE, ALG_TYPE_RVECTOR_MS, MODEL_TYPE_ENROLL, 0);
  }
  // Assigned last, as other methods take a non-null store to mean that loading went through.
  modelsMgr_ = std::move(store);
  return ERROR_CODE_SUCCESS;
}

// Three takes of which the third completes the model are reported as kCollected, kCollected,
// kCompletes. A failure at a later buffer does not undo the earlier ones: their entries stay in
// `takes`, and a model already made stays in newModel_.
ErrorCode RvectorMSAlgComponent::EnrollTakes(const PcmBufferList& buffers, EnrolledTakes& takes) {
  if (buffers.empty()) {
    ZUN_LOGE("enroll data is empty");
    return ERROR_CODE_ENROLL_DATA_INVALID;
  }
  ZUN_LOGI("enroll process");
  for (const PcmBufferInfo& buffer : buffers) {
    if (!ServesText(buffer)) return ERROR_CODE_ENROLL_DATA_INVALID;
    std::shared_ptr<IModel> model;
    const ErrorCode result =
        algorithm_->Enroll(buffer.Samples(), buffer.isEnd, buffer.filterCfg, model);
    if (result != ERROR_CODE_SUCCESS) {
      ZUN_LOGE("enroll with feature failed, ret: %{public}d", result);
      return result;
    }
    // The role is read from `model` before the move below empties it.
    takes.push_back({.role = model ? EnrolledTake::kCompletes : EnrolledTake::kCollected});
    if (model) {
      newModel_ = std::move(model);
    } else {
      ZUN_LOGI("need to enroll multiple times, %{public}d", buffer.textType);
    }
  }
  ZUN_LOGI("current enroll process succ");
  return ERROR_CODE_SUCCESS;
}

// Batch and model are saved together because HasNewModel depends on both. The model is shared with
// the snapshot, not copied.
std::any RvectorMSAlgComponent::SaveEnrollment() const {
  return Progress{.batch = algorithm_ ? algorithm_->SaveBatch() : std::any(), .model = newModel_};
}

// Takes only what SaveEnrollment returned: any other content makes the cast throw
// std::bad_any_cast.
void RvectorMSAlgComponent::RestoreEnrollment(const std::any& enrollment) {
  const auto& progress = std::any_cast<const Progress&>(enrollment);
  if (algorithm_) algorithm_->RestoreBatch(progress.batch);
  newModel_ = progress.model;
}

ErrorCode RvectorMSAlgComponent::IsEnrolled(std::string& /*userId*/, bool& /*enrolled*/) {
  return ERROR_CODE_SUCCESS;
}

// The checks on the store, its room and the id come before the one for the model, so a refusal by
// them leaves the enrolment untouched and the host can try again, for instance with another id.
ErrorCode RvectorMSAlgComponent::RefuseSave(const std::string& speakerId) {
  if (!modelsMgr_) {
    ZUN_LOGE("models mgr is nullptr");
    return ERROR_CODE_FAILED;
  }
  if (modelsMgr_->IsModelIdNumExceed()) {
    ZUN_LOGE("model id num is exceed");
    return ERROR_CODE_FAILED;
  }
  if (!IsValidSpeakerId(speakerId)) {
    ZUN_LOGE("speaker id is invalid");
    return ERROR_CODE_FAILED;
  }
  // This also drops takes collected so far: a save after two of three takes ends the enrolment,
  // and the next take starts from nothing.
  if (!newModel_) {
    ZUN_LOGE("no model exist");
    AbandonEnrollment();
    return ERROR_CODE_NO_MODELS_MGR;
  }
  // Utterances after the model began another enrolment, perhaps of another speaker: the model is
  // not this id's to take, and the enrolment goes on until they make one of their own.
  if (!HasNewModel()) {
    ZUN_LOGE("another enrollment is under way");
    return ERROR_CODE_NO_ENROLL_MODEL;
  }
  return ERROR_CODE_SUCCESS;
}

ErrorCode RvectorMSAlgComponent::SaveModel(const std::string& speakerId) {
  if (const ErrorCode refused = RefuseSave(speakerId); refused != ERROR_CODE_SUCCESS) {
    return refused;
  }
  // This reference keeps the model alive once AbandonEnrollment has reset newModel_; `saved`
  // points into the same object.
  const std::shared_ptr<IModel> model = newModel_;
  const auto* saved = dynamic_cast<const XvectorModel*>(model.get());
  if (saved == nullptr) return ERROR_CODE_FAILED;
  // The application may answer a save and keep nothing, or fail it and keep the model, and only a
  // score tells the speaker's new model from the previous one. Where the score before the save
  // cannot be had, nothing has been stored, and the enrolment stays for another commit.
  const ModelList speakers = modelsMgr_->GetAllModelIdModels();
  // Has to be settled before the save, since afterwards the store may list the speaker.
  // TakeBackRefusedSave depends on the answer too.
  const bool isNew = std::ranges::find(speakers, speakerId, &IModel::modelId) == speakers.end();
  const TaReading<float> before =
      config_.useSafeZone ? ReadBeforeSave(saved->embedding, speakerId, isNew) : TaReading<float>();
  if (config_.useSafeZone && !before) return ERROR_CODE_FAILED;
  // A save that fails may have stored the model all the same, and no later commit may store it
  // again under another speaker's id.
  AbandonEnrollment();
  // The name is the same for every speaker, so only modelId tells their models apart.
  model->name = ENROLL_MODEL_NAME;
  model->modelId = speakerId;
  if (!config_.useSafeZone) {
    const ErrorCode result = modelsMgr_->SaveModel(config_.text, model);
    if (result != ERROR_CODE_SUCCESS) ZUN_LOGE("save model failed");
    return result;
  }

  // Judged on the application's own answer: the document is written only once it holds the model.
  std::optional<TaSaveVerdict> verdict;
  // Taken once, ahead of the save, so that each read-back is judged against the same two values:
  // this score and the reading from before.
  const std::optional<float> own = algorithm_->OwnScoreInTa(saved->embedding);
  // Sends the model again directly, without going through the store.
  const auto saveAgain = [&] { return model->Save("") == ERROR_CODE_SUCCESS; };
  const auto readBack = [&] {
    return ReadScoredSaveBack([&] { return ReadInTa(saved->embedding, speakerId); }, own, *before);
  };
  // The verdict is kept outside the lambda because it is needed after the store has returned. It
  // stays empty if the store fails without asking for confirmation, and then nothing is taken
  // back.
  const auto confirm = [&](bool stored) {
    verdict = JudgeSaveOrSendAgain(stored, saveAgain, readBack);
    return verdict == TaSaveVerdict::kDone;
  };
  if (modelsMgr_->SaveModel(config_.text, model, confirm) == ERROR_CODE_SUCCESS) {
    return ERROR_CODE_SUCCESS;
  }
  ZUN_LOGE("save model failed");
  // With kDone the application does hold the model and the save failed elsewhere, so only the
  // general message is logged. An empty verdict also counts as not done.
  if (verdict != TaSaveVerdict::kDone) {
    ZUN_LOGE("the trusted application does not hold the saved model");
  }
  if (verdict) TakeBackRefusedSave(speakerId, isNew, *verdict);
  return ERROR_CODE_FAILED;
}

// The outer optional says whether a reading was had, the inner one whether there was a score. A
// speaker already listed, or a place without a score, is returned as read. Where a new speaker's
// place scores, say, 71.5, it is cleared first.
TaReading<float> RvectorMSAlgComponent::ReadBeforeSave(std::span<const float> test,
                                                       const std::string& speakerId,
                                                       bool isNew) const {
  const TaReading<float> before = ReadInTa(test, speakerId);
  if (!before) {
    ZUN_LOGE("read the speaker before the save failed");
    return std::nullopt;
  }
  if (!isNew || !*before) return before;
  // What a refused commit left under a new speaker's id would score as a save that was not kept.
  if (!modelsMgr_->ForgetRefusedSpeaker(speakerId, [&] { return ReadSpeakerInTa(speakerId); })) {
    ZUN_LOGE("remove what is left of the speaker failed");
    return std::nullopt;
  }
  // The place has just been cleared, so the answer is "no score" instead of the one read above.
  return TaReading<float>(std::in_place);
}

// A new speaker goes again, listed nowhere even where the application cannot remove what it may
// hold, also where it holds the model and the document could not list them. One enrolled before
// keeps their previous model where it reads back, and is otherwise scored by nothing.
void RvectorMSAlgComponent::TakeBackRefusedSave(const std::string& speakerId, bool isNew,
                                                TaSaveVerdict verdict) const {
  const auto readBack = [&] { return ReadSpeakerInTa(speakerId); };
  // For a speaker enrolled before, ClearSpeaker runs only behind the test for kInDoubt; any other
  // verdict leaves them as they are.
  if (isNew) {
    if (!modelsMgr_->ForgetRefusedSpeaker(speakerId, readBack)) {
      ZUN_LOGE("remove the unheld speaker failed");
    }
  } else if (verdict == TaSaveVerdict::kInDoubt && !modelsMgr_->ClearSpeaker(speakerId, readBack)) {
    ZUN_LOGE("remove the unconfirmed model failed");
  }
}

// Has three outcomes: empty when the reading failed, filled but holding nothing when the speaker
// has no valid score, and filled with the score otherwise. Callers must test both levels, as a
// missing model and a failed reading lead to different steps.
TaReading<float> RvectorMSAlgComponent::ReadInTa(std::span<const float> test,
                                                 const std::string& speakerId) const {
  const std::shared_ptr<IModel> probe = AlgorithmFactory::CreateModel(ALG_TYPE_RVECTOR_MS, true);
  if (!probe || !algorithm_) return std::nullopt;
  // The probe is given no embedding, only the id under which the application keeps the model.
  probe->modelId = speakerId;
  XvectorFeature feature;
  feature.xvector.assign(test.begin(), test.end());
  const VerificationList results = algorithm_->VerifyFeature(feature, {probe});
  // One probe was sent, so any other number of results is a failed reading and not a missing
  // model.
  if (results.size() != 1) return std::nullopt;
  if (!IsScore(results.front().score)) return TaReading<float>(std::in_place);
  return TaReading<float>(results.front().score);
}

// Both parts have to go: HasEnrolled answers true while either is left.
void RvectorMSAlgComponent::AbandonEnrollment() {
  newModel_.reset();
  if (algorithm_) algorithm_->ResetBatch();
}

// All or nothing: results are published only after the last utterance has been scored. The old
// ones are cleared first, so a failed call leaves no scores of an earlier one behind.
Verdict RvectorMSAlgComponent::Verify(const PcmBufferList& buffers) {
  ClearVerificationInfo();
  if (!modelsMgr_) {
    ZUN_LOGE("model mgr is nullptr");
    return {};
  }
  if (buffers.empty()) {
    ZUN_LOGE("verify data is empty");
    return {};
  }
  const ModelList models = modelsMgr_->GetAllModelIdModels();
  VerificationList all;
  for (const PcmBufferInfo& buffer : buffers) {
    if (!ServesText(buffer)) return {};
    if (models.empty()) {
      ZUN_LOGE("no models, verify failed");
      return {};
    }
    VerificationList results = algorithm_->Verify(buffer.Samples(), buffer.filterCfg, models);
    // One valid score is enough: with three speakers of whom two cannot be scored, the utterance
    // still counts.
    if (std::ranges::none_of(results, IsScore, &VerificationInfo::score)) {
      ZUN_LOGE("no scores, verify failed");
      return {};
    }
    all.reserve(all.size() + results.size());
    // Results stay in the order of the utterances, on which GetParameter relies.
    std::ranges::move(results, std::back_inserter(all));
  }
  verificationInfos_ = std::move(all);
  return {.accepted = true};
}

// A later entry overwrites an earlier one of the same id: 40 and then 71.5 for one speaker gives
// 71.5. With no results the answer is still set, to the text of a JSON null.
void RvectorMSAlgComponent::GetParameter(const MediaMeta& request, MediaMeta& answer) {
  if (!request.ContainsKey(MetaKey::kGetVerificationInfo)) return;
  Json::Value scores;
  for (const VerificationInfo& info : verificationInfos_)
    scores[info.modelId]["Score"] = info.score;
  answer.SetString(MetaKey::kVerificationInfo, scores.toStyledString());
}

// The id is checked less strictly than in SaveModel: one too long for the application still
// reaches the store.
bool RvectorMSAlgComponent::RemoveUser(const std::string& speakerId) {
  if (!Speech::Utils::IsSafePathComponent(speakerId)) {
    ZUN_LOGE("speaker id is invalid");
    return false;
  }
  if (!modelsMgr_) {
    ZUN_LOGE("models mgr is nullptr");
    return false;
  }
  if (!config_.useSafeZone) return modelsMgr_->RemoveSpeaker(speakerId);
  return modelsMgr_->RemoveSpeaker(speakerId, [&] { return ReadSpeakerInTa(speakerId); });
}

// Needs the dimension that LoadModels sets before it assigns modelsMgr_, so callers check the
// store first.
TaReading<float> RvectorMSAlgComponent::ReadSpeakerInTa(const std::string& speakerId) const {
  // Any test shows the speaker's model by a score.
  const std::vector<float> probe(embeddingDim_, 1.0F);
  return ReadInTa(probe, speakerId);
}

// EnrollTakes and Verify use algorithm_ without testing it themselves, so this call must come
// first for each buffer.
bool RvectorMSAlgComponent::ServesText(const PcmBufferInfo& buffer) const {
  if (algorithm_ && buffer.text == config_.text) return true;
  ZUN_LOGE("relate algorithm not exist");
  return false;
}

// The limit counts bytes, not characters: six characters of three bytes each make 18 and are
// refused where 16 fit. Models kept in files have no such limit.
bool RvectorMSAlgComponent::IsValidSpeakerId(const std::string& speakerId) const {
  return SpeakerDocument::IsValidModelId(speakerId) &&
         (!config_.useSafeZone || speakerId.size() <= TaModelId().size());
}

}  // namespace Tonmerk::Zun
