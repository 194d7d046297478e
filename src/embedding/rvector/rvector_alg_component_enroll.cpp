// Collecting an enrolment's models, and deciding whose they are.
#include <algorithm>
#include <any>
#include <functional>
#include <map>
#include <random>
#include <utility>

#include "config/constants.h"
#include "embedding/rvector/model_tree.h"
#include "embedding/rvector/rvector_alg_component.h"
#include "embedding/xvector/xvector_feature.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN RvectorAlgComponent";

// Places in the configuration's "EnrollCheckThreshold".
constexpr int kTdCheckIndex = 4;
constexpr int kTiCheckIndex = 5;

constexpr int kUserIdDraws = 100;

}  // namespace

ErrorCode RvectorAlgComponent::EnrollTakes(const PcmBufferList& buffers, EnrolledTakes& takes) {
  if (buffers.empty()) {
    ZUN_LOGE("enroll data is empty");
    return ERROR_CODE_ENROLL_DATA_INVALID;
  }
  ZUN_LOGI("enroll start");
  for (const PcmBufferInfo& utterance : buffers) {
    EnrolledTake& take = takes.emplace_back();
    const std::string text = ModelTree::TextOf(utterance);
    if (!CheckNeedProcess(engineConfig_.textAlgType, text)) {
      ZUN_LOGW("no need to process pcm, algType:%{public}d", engineConfig_.textAlgType);
      continue;
    }
    IAlgorithm* algorithm = FindAlgorithm(text);
    if (algorithm == nullptr) return ERROR_CODE_ENROLL_DATA_INVALID;

    std::shared_ptr<IModel> produced;
    const ErrorCode result =
        algorithm->Enroll(utterance.Samples(), utterance.isEnd, utterance.filterCfg, produced);
    if (result != ERROR_CODE_SUCCESS) {
      ZUN_LOGE("enroll with feature failed, retErr:%{public}d", result);
      return result;
    }
    take.kind = text;
    auto model = std::dynamic_pointer_cast<XvectorModel>(produced);
    if (!model) {
      take.role = EnrolledTake::kCollected;
      continue;
    }
    // Free speech is the mean of every round of it in the enrolment, a phrase its latest round.
    if (utterance.textType == TEXT_TYPE_TI) {
      take.role = EnrolledTake::kAdds;
      tiEnrollModels_.push_back(std::move(model));
    } else {
      take.role = EnrolledTake::kCompletes;
      enrollModels_[text] = std::move(model);
    }
  }
  return ERROR_CODE_SUCCESS;
}

bool RvectorAlgComponent::HasEnrolled() const {
  return !enrollModels_.empty() || !tiEnrollModels_.empty() ||
         std::ranges::any_of(algorithms_,
                             [](const auto& entry) { return entry.second->HasBatch(); });
}

std::any RvectorAlgComponent::SaveEnrollment() const {
  Progress progress{.models = enrollModels_, .tiModels = tiEnrollModels_};
  for (const auto& [text, algorithm] : algorithms_) progress.batches[text] = algorithm->SaveBatch();
  return progress;
}

void RvectorAlgComponent::RestoreEnrollment(const std::any& enrollment) {
  const auto& progress = std::any_cast<const Progress&>(enrollment);
  for (const auto& [text, algorithm] : algorithms_) {
    if (const auto batch = progress.batches.find(text); batch != progress.batches.end()) {
      algorithm->RestoreBatch(batch->second);
    }
  }
  enrollModels_ = progress.models;
  tiEnrollModels_ = progress.tiModels;
}

void RvectorAlgComponent::AbandonEnrollment() {
  for (const auto& [text, algorithm] : algorithms_) algorithm->ResetBatch();
  enrollModels_.clear();
  tiEnrollModels_.clear();
}

ErrorCode RvectorAlgComponent::IsEnrolled(std::string& userId, bool& enrolled) {
  enrolled = true;
  GenerateTiEnrollModel();
  if (!HasNewModel()) {
    ZUN_LOGE("enroll model is invalid");
    return ERROR_CODE_NO_ENROLL_MODEL;
  }
  if (!reEnrollUserId_.empty()) {
    ZUN_LOGI("re-enroll user");
    userId = curUserId_ = reEnrollUserId_;
    return ERROR_CODE_SUCCESS;
  }

  if (const ErrorCode result = users_->Refresh(); result != ERROR_CODE_SUCCESS) return result;
  for (const auto& [text, model] : enrollModels_) {
    std::string owner;
    if (const ErrorCode result = CheckEnrolled(text, *model, owner); result != ERROR_CODE_SUCCESS) {
      ZUN_LOGE("judge enrolled user failed");
      return result;
    }
    if (owner.empty()) continue;
    ZUN_LOGI("already enrolled user");
    enrolled = false;
    userId = curUserId_ = owner;
    return ERROR_CODE_SUCCESS;
  }

  if (const size_t count = users_->Table().GetUserModels().size(); count >= MAX_USER_NUM) {
    ZUN_LOGE("user count exceed(%{public}u) limit", static_cast<uint32_t>(count));
    return ERROR_CODE_USER_LIMIT;
  }
  userId = GenerateUserId();
  if (userId.empty()) {
    ZUN_LOGE("failed to generate user id");
    return ERROR_CODE_USER_ID_FAILED;
  }
  curUserId_ = userId;
  return ERROR_CODE_SUCCESS;
}

// The mean is a model of its own, so that a commit can be tried again with more utterances.
void RvectorAlgComponent::GenerateTiEnrollModel() {
  if (tiEnrollModels_.empty()) {
    ZUN_LOGI(" no text independent enroll model is invalid");
    return;
  }
  const auto count = static_cast<uint32_t>(tiEnrollModels_.size());
  auto mean = ModelTree::CreateModel(config_.useSafeZone);
  if (!mean) {
    ZUN_LOGW("no text independent model, count:%{public}u", count);
    return;
  }
  mean->expectedDim = tiEnrollModels_.front()->expectedDim;
  std::vector<float>& sum = mean->embedding;
  sum.resize(mean->expectedDim);
  for (const auto& model : tiEnrollModels_) {
    std::ranges::transform(sum, model->embedding, sum.begin(), std::plus());
  }
  const auto scale = static_cast<float>(1.0 / count);
  for (float& value : sum) value *= scale;
  enrollModels_[Constants::DEFAULT_TEXT] = std::move(mean);
  ZUN_LOGI("ti model success, count:%{public}u", count);
}

// The texts to enrol are known only once the commit's configuration has come, and until then a
// model of any one of them counts.
bool RvectorAlgComponent::HasNewModel() const {
  const TextAlgType type = engineConfig_.textAlgType;
  const auto hasModel = [this](const std::string& text) { return enrollModels_.contains(text); };
  const bool anyPhrase = std::ranges::any_of(
      enrollModels_, [](const auto& model) { return model.first != Constants::DEFAULT_TEXT; });
  const bool phrases = (type != TEXT_ALG_TYPE_TD && type != TEXT_ALG_TYPE_BOTH) ||
                       (anyPhrase && std::ranges::all_of(configuredTexts_, hasModel));
  const bool freeSpeech = (type != TEXT_ALG_TYPE_TI && type != TEXT_ALG_TYPE_BOTH) ||
                          hasModel(Constants::DEFAULT_TEXT) || !tiEnrollModels_.empty();
  return phrases && freeSpeech && (!enrollModels_.empty() || !tiEnrollModels_.empty());
}

// Until the configuration that comes with the commit names the phrases to enrol, a model of any one
// of them makes the enrolment whole; another phrase that has no model yet goes on with it, from its
// first take until its model is made, and so do the takes that come in between. Each phrase comes
// with a round of free speech, which a host may send in requests of its own after the phrase's
// takes: while a round is under way that the rounds so far leave a phrase without, it goes on too.
bool RvectorAlgComponent::IsWholeBefore(const PcmBufferList& buffers) const {
  const auto isNewPhrase = [this](const std::string& text) {
    return !ModelTree::IsIndependent(text) && CheckNeedProcess(engineConfig_.textAlgType, text) &&
           algorithms_.contains(text) && !enrollModels_.contains(text);
  };
  const auto underWay = [this](const auto& isRound) {
    return std::ranges::any_of(algorithms_, [&](const auto& entry) {
      return isRound(entry.first) && entry.second->HasBatch();
    });
  };
  const bool newPhraseTaken = std::ranges::any_of(buffers, [&](const PcmBufferInfo& utterance) {
    return isNewPhrase(ModelTree::TextOf(utterance));
  });
  const bool phraseGoesOn = configuredTexts_.empty() && (newPhraseTaken || underWay(isNewPhrase));
  const auto phrases = std::ranges::count_if(
      enrollModels_, [](const auto& model) { return !ModelTree::IsIndependent(model.first); });
  const bool freeSpeechGoesOn =
      std::ssize(tiEnrollModels_) < phrases && underWay(ModelTree::IsIndependent);
  return HasNewModel() && !phraseGoesOn && !freeSpeechGoesOn;
}

// Sets `owner` to an enrolled user whose voice `model` is. It fails when no comparison could be
// made, and passes over a user who could not be scored: one whom the trusted application has lost
// must not keep everybody else from enrolling.
ErrorCode RvectorAlgComponent::CheckEnrolled(const std::string& text, const XvectorModel& model,
                                             std::string& owner) {
  IAlgorithm* algorithm = FindAlgorithm(text);
  if (algorithm == nullptr) return ERROR_CODE_NO_ENROLL_MODEL;
  const std::optional<float> threshold = GetEnrollCheckThreshold(text);
  if (!threshold) {
    ZUN_LOGE("fail to get enroll check threshold");
    return ERROR_CODE_FAILED;
  }

  XvectorFeature feature;
  feature.xvector = model.embedding;
  auto scoresByUser = ScoreUsers(text, *algorithm, feature);
  if (!scoresByUser) {
    ZUN_LOGE("no enroll check scores");
    return ERROR_CODE_FAILED;
  }
  std::vector<std::pair<std::string, const UserModel*>> users;
  for (const auto& [userId, user] : users_->Table().GetUserModels()) {
    if (user.HasModels(MODEL_TYPE_ENROLL, text)) users.emplace_back(userId, &user);
  }
  // The first match is the owner, and the trusted application lists its users by index.
  if (config_.useSafeZone) std::ranges::sort(users, {}, [](const auto& u) { return u.second->id; });

  for (const auto& [userId, user] : users) {
    ModelScores& byType = (*scoresByUser)[userId];
    std::vector<float> scores = byType[MODEL_TYPE_ENROLL];
    // There, learned models have a say too.
    if (config_.useSafeZone) {
      std::ranges::copy(byType[MODEL_TYPE_LEARN], std::back_inserter(scores));
    }
    const std::optional<float> average = MeanScore(scores);
    if (!average) {
      ZUN_LOGW("no enroll check score, index:%{public}u", user->id);
      continue;
    }
    ZUN_LOGI("averageScore:%{public}f, threshold:%{public}f", *average, *threshold);
    if (Exceeds(*average, *threshold)) {
      owner = userId;
      break;
    }
  }
  return ERROR_CODE_SUCCESS;
}

std::optional<float> RvectorAlgComponent::GetEnrollCheckThreshold(const std::string& text) const {
  const XvectorModelConfig* modelConfig = FindModelConfig(text);
  if (modelConfig == nullptr) {
    ZUN_LOGE("Model config is nullptr");
    return std::nullopt;
  }
  const int index = ModelTree::IsIndependent(text) ? kTiCheckIndex : kTdCheckIndex;
  if (index >= std::ssize(modelConfig->enrollCheckThreshold)) {
    ZUN_LOGE("enrollCheckThreshold size is invalid, index:%{public}d", index);
    return std::nullopt;
  }
  return modelConfig->enrollCheckThreshold[index];
}

std::string RvectorAlgComponent::GenerateUserId() const {
  std::random_device device;
  for (int draw = 0; draw < kUserIdDraws; ++draw) {
    std::string userId = std::to_string(static_cast<uint32_t>(device()));
    if (users_->Table().GetUserModel(userId) == nullptr) {
      ZUN_LOGI("generate user id success");
      return userId;
    }
    ZUN_LOGW("already exist user id");
  }
  return {};
}

ErrorCode RvectorAlgComponent::SaveModel(const std::string& /*userId*/) {
  if (enrollModels_.empty()) {
    ZUN_LOGE("there is no enroll model");
    return ERROR_CODE_NO_ENROLL_MODEL;
  }
  const bool isNew = reEnrollUserId_.empty();
  const std::string userId = isNew ? curUserId_ : reEnrollUserId_;
  // The store reads back what the trusted application kept. A new user whose save was not kept
  // is gone again; a user re-enrolled keeps what the application still holds. Where the user's
  // models could not be read before the save, nothing is stored, and the enrolment stays for the
  // same commit to be sent again.
  bool unread = false;
  const ErrorCode result = isNew ? users_->AddUser(userId, enrollModels_, unread)
                                 : users_->ReEnrollUser(userId, enrollModels_, unread);
  if (!unread) AbandonEnrollment();
  return result;
}

}  // namespace Tonmerk::Zun
