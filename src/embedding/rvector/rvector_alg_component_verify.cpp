// Scoring every user, and choosing one.
#include <algorithm>
#include <utility>

#include "config/constants.h"
#include "config/threshold_manager.h"
#include "embedding/rvector/model_tree.h"
#include "embedding/rvector/rvector_alg_component.h"
#include "embedding/rvector/score_fusion.h"
#include "embedding/xvector/xvector_feature.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

// Turns the utterances of one request into a score for each user, and accepts the best user if
// that score lies above a threshold. Verify settles a Plan first, then extracts the features, has
// the users read, and scores them, so a request of the wrong shape is turned away before any
// feature is extracted. ScoreUsers either asks the trusted application, which answers by user
// index, or compares with the models held in the user table. The averages are written back into
// that table, where GetVerificationInfo finds them until ClearVerificationInfo wipes them.
constexpr char kLogTag[] = "ZUN RvectorAlgComponent";

using ScoreList = std::map<std::string, float>;

// What one verification scores, and which score decides it.
struct Plan {
  // Decides which utterances get a feature at all, and whether VerifyPreprocess applies its check.
  TextAlgType textAlgType;
  // Decides which list of scores counts, and whose text and noise level choose the threshold.
  BackendFusionStrategy strategy;
};

// A lone utterance decides by itself, unless the configuration wants only the other kind.
bool UpdateAlgInfo(const PcmBufferList& buffers, Plan& plan) {
  if (buffers.empty() || buffers.size() > 2) {
    ZUN_LOGE("verify pcm size(%{public}zu) is invalid", buffers.size());
    return false;
  }
  // Two utterances keep the configured plan as it stands; their kinds are not compared here.
  if (buffers.size() == 2) return true;

  const TextType textType = buffers.front().textType;
  if (textType != TEXT_TYPE_TD && textType != TEXT_TYPE_TI) {
    ZUN_LOGE("text type(%{public}d) is invalid", textType);
    return false;
  }
  constexpr Plan kOnlyTd{TEXT_ALG_TYPE_TD, BACKEND_FUSION_TD};
  constexpr Plan kOnlyTi{TEXT_ALG_TYPE_TI, BACKEND_FUSION_TI};
  const bool independent = textType == TEXT_TYPE_TI;
  const Plan other = independent ? kOnlyTd : kOnlyTi;
  // Either field is enough to refuse. With one utterance of free speech, a configuration of BOTH
  // and MERGE is narrowed to TI and TI, while one whose type or strategy is TD is turned away,
  // because the score it asks for cannot be made from this utterance.
  if (plan.textAlgType == other.textAlgType || plan.strategy == other.strategy) {
    ZUN_LOGE(
        "alg type is invalid with only text %{public}s text,  textAlgType:%{public}d, "
        "bfStrategy:%{public}d",
        independent ? "independent" : "dependent", plan.textAlgType, plan.strategy);
    return false;
  }
  plan = independent ? kOnlyTi : kOnlyTd;
  return true;
}

// Of equal scores, that of the first user id.
ScoreList::const_iterator GetHighestScore(const ScoreList& scores) {
  // Callers dereference the result, so they have to rule out an empty list first. The ids are
  // compared as strings: of equal scores, that of "10" wins over that of "9".
  return std::ranges::max_element(scores, {}, &ScoreList::value_type::second);
}

bool HasBothKinds(const std::map<TextType, ScoreList>& lists) {
  if (lists.contains(TEXT_TYPE_TD) && lists.contains(TEXT_TYPE_TI)) return true;
  ZUN_LOGE("no text dependent or independent scores");
  return false;
}

// Where both kinds are scored, whoever the free speech sounds most like must own the phrase too.
bool VerifyPreprocess(const std::map<TextType, ScoreList>& lists, TextAlgType textAlgType) {
  // The check hangs on the text type, not on the strategy: with BOTH configured and a strategy of
  // TD, free speech gives no score to the decision but can still veto it. A lone utterance has
  // narrowed the plan by now and passes straight through.
  if (textAlgType != TEXT_ALG_TYPE_BOTH) return true;
  if (!HasBothKinds(lists)) return false;
  const ScoreList& independent = lists.at(TEXT_TYPE_TI);
  if (independent.empty()) {
    ZUN_LOGE("can not find highest text independent score user");
    return false;
  }
  const auto& [userId, score] = *GetHighestScore(independent);
  ZUN_LOGI("maxScore:%{public}f", score);
  if (lists.at(TEXT_TYPE_TD).contains(userId)) return true;
  ZUN_LOGE("highest independent score user do not have text dependent score");
  return false;
}

// Whether the user has learned models of every kind of text that decides.
bool IsModelLearned(const UserModel& user, BackendFusionStrategy strategy) {
  bool dependent = false;
  bool independent = false;
  for (const auto& [text, byType] : user.models) {
    if (byType.contains(MODEL_TYPE_LEARN)) {
      (ModelTree::IsIndependent(text) ? independent : dependent) = true;
    } else {
      ZUN_LOGW("no models info");
    }
  }
  // The answer chooses between the thresholds for learned and enrolled models. Under MERGE, a user
  // with a learned phrase but no learned free speech is still held to the enrolled one.
  switch (strategy) {
    case BACKEND_FUSION_TD:
      return dependent;
    case BACKEND_FUSION_TI:
      return independent;
    case BACKEND_FUSION_MERGE:
      return dependent && independent;
    default:
      ZUN_LOGW("invalid strategy:%{public}d", strategy);
      return false;
  }
}

// These names are used in three places that have to agree: the averages kept with a user, the key
// that looks up a threshold, and the results of the trusted application, which ScoreUsers sorts by
// them.
const char* ModelNameOf(ModelType type) {
  return type == MODEL_TYPE_ENROLL ? Constants::ENROLL_MODEL_NAME : Constants::LEARN_MODEL_NAME;
}

}  // namespace

Verdict RvectorAlgComponent::Verify(const PcmBufferList& buffers) {
  // Comes before the early returns, so that a request refused below does not leave the averages of
  // the one before to be reported as its own.
  ClearVerificationInfo();
  Plan plan{engineConfig_.textAlgType, engineConfig_.backendFusionStrategy};
  if (!UpdateAlgInfo(buffers, plan)) {
    ZUN_LOGE("fail to update alg info");
    return {};
  }
  // A merged score is judged by the phrase's threshold, since anything but TI looks for the TD
  // utterance here.
  const auto thresholdUtterance =
      std::ranges::find(buffers, plan.strategy == BACKEND_FUSION_TI ? TEXT_TYPE_TI : TEXT_TYPE_TD,
                        &PcmBufferInfo::textType);
  if (thresholdUtterance == buffers.end()) {
    ZUN_LOGE("fail to find verify pcm");
    return {};
  }

  std::map<TextType, std::pair<std::string, std::shared_ptr<IFeature>>> features;
  std::string tdText;
  for (const PcmBufferInfo& utterance : buffers) {
    if (utterance.textType == TEXT_TYPE_TD) tdText = utterance.text;
    const std::string text = ModelTree::TextOf(utterance);
    if (CheckNeedProcess(plan.textAlgType, text)) {
      // A failed extraction is stored as null. Its kind then has an empty list rather than a
      // missing one, and is rejected for want of a user.
      features[utterance.textType] = {text, ExtractFeature(text, utterance)};
    }
  }
  // Scoring walks the user table and writes averages into it, so the read has to succeed before
  // the first list is made.
  if (!users_->Read()) return {};
  ScoreLists lists;
  for (const auto& [textType, feature] : features) {
    lists[textType] = GetScoresList(feature.first, feature.second.get());
  }
  const std::optional<ScoreList> candidates =
      VerifyPreprocess(lists, plan.textAlgType)
          ? GetCandidateScoreList(lists, plan.strategy, tdText)
          : std::nullopt;
  if (!candidates) {
    ZUN_LOGE("verify preprocess failed");
    return {};
  }
  return {VerifyModels(*candidates, plan.strategy, *thresholdUtterance), std::nullopt};
}

// By user id. One call scores all users, so that the feature is prepared only once.
auto RvectorAlgComponent::ScoreUsers(const std::string& text, IAlgorithm& algorithm,
                                     const IFeature& feature)
    -> std::optional<std::map<std::string, ModelScores>> {
  std::map<std::string, ModelScores> scores;
  // The trusted application knows users by index, which is `id` in the table, and the loop
  // translates that back to user ids. A result under any name but the enrolled one is filed as
  // learned. A user without results gets no entry.
  if (config_.useSafeZone) {
    auto byIndex = algorithm.VerifyFeatureInTa(feature, ModelTree::TextSlot(textDirs_, text));
    if (!byIndex) return std::nullopt;
    for (const auto& [userId, user] : users_->Table().GetUserModels()) {
      for (const VerificationInfo& result : (*byIndex)[static_cast<int32_t>(user.id)]) {
        const bool enrolled = result.modelName == Constants::ENROLL_MODEL_NAME;
        scores[userId][enrolled ? MODEL_TYPE_ENROLL : MODEL_TYPE_LEARN].push_back(result.score);
      }
    }
    return scores;
  }

  ModelList models;
  // All models go out in one flat list, and this remembers where each score belongs. A user with
  // one enrolled and two learned models adds three models and the destinations enrolled, learned,
  // learned. The pointers stay good while `scores` grows, because inserting into a std::map does
  // not move its other entries.
  std::vector<std::vector<float>*> destinations;  // One for each of `models`.
  for (const auto& [userId, user] : users_->Table().GetUserModels()) {
    if (!user.models.contains(text)) continue;
    for (const auto& [type, info] : user.models.at(text)) {
      models.insert(models.end(), info.models.begin(), info.models.end());
      // Resizing fills just the new places, so the destinations of earlier users and types are
      // left alone.
      destinations.resize(models.size(), &scores[userId][type]);
    }
  }
  // Having nothing to compare with is a success with no scores, not a failure. CheckEnrolled
  // relies on the difference: otherwise the first user could not enrol.
  if (models.empty()) return scores;
  const VerificationList results = algorithm.VerifyFeature(feature, models);
  // Scores are matched to models by position alone, so with a different count none of them can be
  // attributed.
  if (results.size() != models.size()) return std::nullopt;
  for (size_t i = 0; i < results.size(); ++i) destinations[i]->push_back(results[i].score);
  return scores;
}

// The answer has three forms: no reading at all when the application could not be asked, a reading
// that holds nothing when it has no enrolled model for this index and text, and otherwise the
// first enrolled score.
TaReading<float> RvectorAlgComponent::ReadEnrolledInTa(uint32_t index, const std::string& text,
                                                       const XvectorModel& model) const {
  IAlgorithm* algorithm = FindAlgorithm(text);
  if (algorithm == nullptr) return std::nullopt;
  XvectorFeature feature;
  feature.xvector = model.embedding;
  auto byIndex = algorithm->VerifyFeatureInTa(feature, ModelTree::TextSlot(textDirs_, text));
  if (!byIndex) return std::nullopt;
  for (const VerificationInfo& result : (*byIndex)[static_cast<int32_t>(index)]) {
    if (result.modelName == Constants::ENROLL_MODEL_NAME) return std::optional(result.score);
  }
  // Builds a reading that is present but empty. Returning std::nullopt here would report a failed
  // reading instead.
  return TaReading<float>(std::in_place);
}

std::optional<float> RvectorAlgComponent::OwnScoreInTa(const std::string& text,
                                                       const XvectorModel& model) const {
  const IAlgorithm* algorithm = FindAlgorithm(text);
  return algorithm != nullptr ? algorithm->OwnScoreInTa(model.embedding) : std::nullopt;
}

// Any test shows a model by a score. One removal takes all of a user's text slots, so those of the
// texts in use tell whether it was carried out. A new enrolment forgets the configurations of the
// texts until it is configured again, so the probe's size is read afresh: a removal in between is
// read back all the same.
TaReading<size_t> RvectorAlgComponent::ReadModelsInTa(uint32_t index) const {
  // Adds up the scores for this index over all texts in use: one score for one text and two for
  // another make three.
  size_t held = 0;
  bool read = false;
  for (const auto& [text, algorithm] : algorithms_) {
    const std::optional<XvectorModelConfig> modelConfig =
        configParser_->GetXvectorModelConfig(text);
    // One text that cannot be read spoils the whole count. Leaving it out could yield zero and
    // pass for a removal that was carried out.
    if (!modelConfig) return std::nullopt;
    XvectorFeature probe;
    // The probe just has to have the right size, as the scores are counted and their values
    // ignored.
    probe.xvector.assign(modelConfig->EmbeddingDim(), 1.0F);
    auto byIndex = algorithm->VerifyFeatureInTa(probe, ModelTree::TextSlot(textDirs_, text));
    if (!byIndex) return std::nullopt;
    held += (*byIndex)[static_cast<int32_t>(index)].size();
    read = true;
  }
  // With no algorithm in use, as before InitAlgorithm, nothing was asked, and a count of zero
  // would claim too much.
  if (!read) return std::nullopt;
  return held == 0 ? TaReading<size_t>(std::in_place) : TaReading<size_t>(held);
}

std::shared_ptr<IFeature> RvectorAlgComponent::ExtractFeature(const std::string& text,
                                                              const PcmBufferInfo& utterance) {
  IAlgorithm* algorithm = FindAlgorithm(text);
  if (algorithm == nullptr) return nullptr;
  std::shared_ptr<IFeature> feature;
  const ErrorCode result =
      algorithm->ExtractFeature(utterance.Samples(), utterance.filterCfg, feature);
  // Success without a feature counts as a failure too, since ScoreUsers takes a reference and
  // needs an object.
  if (result != ERROR_CODE_SUCCESS || !feature) {
    ZUN_LOGE("extract feature failed, error code:%{public}d", result);
    return nullptr;
  }
  return feature;
}

auto RvectorAlgComponent::GetScoresList(const std::string& text, const IFeature* feature)
    -> ScoreList {
  IAlgorithm* algorithm = FindAlgorithm(text);
  if (algorithm == nullptr || feature == nullptr) return {};
  auto scores = ScoreUsers(text, *algorithm, *feature);
  if (!scores) return {};
  ScoreList list;
  for (auto& [userId, user] : users_->Table().GetUserModels()) {
    // The user is passed for writing, because the averages are stored there. One without a usable
    // average is left out rather than listed with a substitute score, which could otherwise take
    // part in the choice.
    if (const std::optional<float> score = CalcModelsAvgScore(user, text, (*scores)[userId])) {
      ZUN_LOGI("score:%{public}f", *score);
      list[userId] = *score;
    } else {
      ZUN_LOGW("invalid score");
    }
  }
  return list;
}

// The better of the enrolled and the learned models' averages; both are kept with the user. The
// trusted application also scores what was learned since Init, which does not count for a user who
// had no learned model then.
std::optional<float> RvectorAlgComponent::CalcModelsAvgScore(UserModel& user,
                                                             const std::string& text,
                                                             ModelScores& scores) {
  std::optional<float> best;
  for (const ModelType type : {MODEL_TYPE_ENROLL, MODEL_TYPE_LEARN}) {
    ModelInfo* info = user.GetModelInfo(type, text);
    const std::optional<float> average = MeanScore(scores[type]);
    // Comes before the test of the average: with no such model in the table there is nowhere to
    // keep the average, and it must not raise `best`.
    if (info == nullptr) {
      ZUN_LOGI("there is no model, modelType:%{public}d", type);
    } else if (!average) {
      ZUN_LOGI("average score is invalid");
    } else {
      info->verificationInfo.emplace(ModelNameOf(type), *average);
      // An empty optional compares less than any value, so the first average simply takes its
      // place. Averages of 0.4 for enrolled and 0.6 for learned give 0.6.
      best = std::max(best, average);
    }
  }
  ZUN_LOGI("verify score:%{public}f, is ti:%{public}d", best.value_or(kNoAverage),
           ModelTree::IsIndependent(text));
  return best;
}

auto RvectorAlgComponent::GetCandidateScoreList(const ScoreLists& lists,
                                                BackendFusionStrategy strategy,
                                                const std::string& tdText) const
    -> std::optional<ScoreList> {
  // Any strategy other than these two is treated as a merge and needs both lists.
  if (strategy != BACKEND_FUSION_TD && strategy != BACKEND_FUSION_TI) {
    if (!HasBothKinds(lists)) return std::nullopt;
    return MergeScores(lists.at(TEXT_TYPE_TD), lists.at(TEXT_TYPE_TI), tdText);
  }
  const bool independent = strategy == BACKEND_FUSION_TI;
  const auto list = lists.find(independent ? TEXT_TYPE_TI : TEXT_TYPE_TD);
  // The list can be missing although the strategy asks for it: with a text type of TD and a
  // strategy of TI, two utterances yield a TD list alone.
  if (list != lists.end()) return list->second;
  ZUN_LOGE("no text %{public}s scores", independent ? "independent" : "dependent");
  return std::nullopt;
}

auto RvectorAlgComponent::MergeScores(const ScoreList& td, const ScoreList& ti,
                                      const std::string& tdText) const -> std::optional<ScoreList> {
  // The weights come from the phrase's configuration and the flag set by "set_aec_flag"; that of
  // free speech has no part in them.
  const XvectorModelConfig* modelConfig = FindModelConfig(tdText);
  if (modelConfig == nullptr) ZUN_LOGE("modelConfig is nullptr");
  const std::optional<float> ratio =
      modelConfig != nullptr ? GetAecTdScoreRation(*modelConfig, aecFlag_, kLogTag) : std::nullopt;
  if (!ratio) {
    ZUN_LOGE("tdScoreRatio is invalid");
    return std::nullopt;
  }

  ScoreList merged;
  // The two lists are not treated alike. With A and B in `td` and just A in `ti`, the whole merge
  // fails; with A in `td` and A and B in `ti`, B is passed over and A is merged.
  for (const auto& [userId, tdScore] : td) {
    // The speaker may be this very user, and leaving them out would name the runner-up.
    if (!ti.contains(userId)) {
      ZUN_LOGE("no td in ti scores");
      return std::nullopt;
    }
    const float score = FuseScores(tdScore, ti.at(userId), *ratio);
    // A user whose sum is no valid score drops out. If that leaves nobody, VerifyModels rejects
    // the empty list.
    if (IsScore(score)) merged[userId] = score;
  }
  return merged;
}

bool RvectorAlgComponent::VerifyModels(const ScoreList& candidates, BackendFusionStrategy strategy,
                                       const PcmBufferInfo& utterance) {
  if (candidates.empty()) {
    ZUN_LOGW("can not find highest score user");
    return false;
  }
  const auto& [userId, score] = *GetHighestScore(candidates);
  // The id was taken from this same table when the scores were listed, so the lookup finds the
  // user as long as the table has not changed since.
  const bool learned = IsModelLearned(*users_->Table().GetUserModel(userId), strategy);
  const std::optional<float> threshold = GetVerifyThreshold(utterance, learned);
  // A threshold at or below the mark for a missing average would let nearly any score through, so
  // it is refused like a missing one.
  if (!threshold || *threshold <= kNoAverage) {
    ZUN_LOGE("threshold is invalid");
    return false;
  }
  if (!Exceeds(score, *threshold)) {
    ZUN_LOGE("max score(%{public}f) is smaller than threshold(%{public}f)", score, *threshold);
    return false;
  }
  // Assigned after every check has passed. After a rejection, GetVerificationInfo therefore
  // reports how the earlier current user scored this time, not how the best candidate did.
  curUserId_ = userId;
  ZUN_LOGI("verify success, maxScore:%{public}f, threshold:%{public}f", score, *threshold);
  return true;
}

std::optional<float> RvectorAlgComponent::GetVerifyThreshold(const PcmBufferInfo& utterance,
                                                             bool learned) const {
  const auto entry = thresholdManagers_.find({ALG_TYPE_RVECTOR, ModelTree::TextOf(utterance)});
  if (entry == thresholdManagers_.end() || !entry->second) {
    ZUN_LOGE("no threshold");
    return std::nullopt;
  }
  ThresholdManager& thresholds = *entry->second;
  // The noise level has to be set before the threshold is asked for, because GetThreshold is not
  // given it. The manager is shared through the map, so the value of an earlier utterance could
  // otherwise still apply.
  thresholds.SetSnrValue(utterance.snr);
  auto decrease = ThresholdManager::DELTA_TYPE_NONE;
  return thresholds.GetThreshold(
      {ModelNameOf(learned ? MODEL_TYPE_LEARN : MODEL_TYPE_ENROLL), GENDER_TYPE_MALE}, decrease);
}

VerificationMap RvectorAlgComponent::GetVerificationInfo() const {
  const UserModel* user = users_->Table().GetUserModel(curUserId_);
  if (user == nullptr) {
    ZUN_LOGE("cur user model is nullptr");
    return {};
  }
  VerificationMap results;
  for (const auto& [text, byType] : user->models) {
    for (const auto& [type, info] : byType) {
      // Texts that were not scored in the last Verify hold no average and are skipped. One scored
      // against both enrolled and learned models contributes two entries under the same key.
      if (info.verificationInfo)
        results[{ALG_TYPE_RVECTOR, text}].push_back(*info.verificationInfo);
    }
  }
  return results;
}

void RvectorAlgComponent::ClearVerificationInfo() {
  // Goes through all users, not just the current one, since the next Verify may choose any of
  // them. Scoring overwrites averages just for the texts of its own request, so one left from
  // another phrase would be reported along with the new ones.
  for (auto& [userId, user] : users_->Table().GetUserModels()) {
    for (auto& [text, byType] : user.models) {
      for (auto& [type, info] : byType) info.verificationInfo.reset();
    }
  }
}

}  // namespace Tonmerk::Zun
