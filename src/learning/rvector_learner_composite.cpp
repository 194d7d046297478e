#include "learning/rvector_learner_composite.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "config/config_parser.h"
#include "config/constants.h"
#include "config/json_access.h"
#include "embedding/rvector/model_tree.h"
#include "embedding/rvector/score_fusion.h"
#include "learning/rvector_learner.h"
#include "platform/log.h"
#include "utils/file_util.h"
#include "utils/make_shared.h"
#include "utils/meta_keys.h"
#include "utils/path_check.h"
#include "utils/string_util.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;

constexpr char kLogTag[] = "ZUN RvectorLearnerComposite";

struct Scores {
  float td = kNoAverage;
  float ti = kNoAverage;
};

// For each kind of text, the better of the enrolled model's score and the learned models' average.
// A kind that was scored, if only to fail, is present: its failure must weigh in the fusion.
Scores GetScore(const VerificationMap& infosByKey) {
  Scores scores;
  for (const auto& [key, infos] : infosByKey) {
    if (key.algType != ALG_TYPE_RVECTOR) continue;
    float enrolled = kNoAverage;
    float learned = kNoAverage;
    for (const VerificationInfo& info : infos) {
      const bool isEnrolled = info.IsOf(ENROLL_MODEL_NAME);
      if (!isEnrolled && !info.IsOf(LEARN_MODEL_NAME)) {
        ZUN_LOGE("unknown model name %{public}s", info.modelName);
        return scores;
      }
      (isEnrolled ? enrolled : learned) = info.score;
    }
    const float best = std::max(enrolled, learned);
    if (ModelTree::IsIndependent(key.text)) {
      scores.ti = best;
      ZUN_LOGI("tiscore:%{public}f, enrollScore:%{public}f, learnAvgScore:%{public}f", best,
               enrolled, learned);
    } else {
      scores.td = best;
      ZUN_LOGI("tdscore:%{public}f, enrollScore:%{public}f, learnAvgScore:%{public}f", best,
               enrolled, learned);
    }
  }
  return scores;
}

std::optional<std::vector<std::string>> ParsePhrases(const ILearner::MediaMeta& meta) {
  const std::optional<std::string> json = meta.GetString(MetaKey::kReenrollWakeupPhrase);
  if (!json) {
    ZUN_LOGE("no reenroll wakeup phrase info");
    return std::nullopt;
  }
  Json::Value request;
  if (!Speech::Utils::StringUtil::ParseJsonStr(*json, request)) {
    ZUN_LOGE("parse relearn parameter failed");
    return std::nullopt;
  }
  const Json::Value* list = FindMember(request, MetaKey::kReenrollWakeupPhrase);
  if (list == nullptr) {
    ZUN_LOGE("no wakeup phrase ");
    return std::nullopt;
  }
  std::vector<std::string> phrases;
  if (!list->isArray()) return phrases;
  for (const Json::Value& element : *list) {
    // Each only once, or its backups would be encrypted twice.
    std::string phrase = TextOf(element);
    if (std::ranges::count(phrases, phrase) == 0) phrases.push_back(std::move(phrase));
  }
  // That is no phrase, and a learner that turned to it could never turn back.
  std::erase(phrases, DEFAULT_TEXT);
  return phrases;
}

}  // namespace

// ---- Setting up ----

ErrorCode RvectorLearnerComposite::Init(const std::string& configDir, const std::string& dataDir,
                                        const std::string& text, bool nnetModelEncrypted) {
  configDir_ = configDir;
  dataDir_ = dataDir;
  text_ = text;
  const ConfigParser parser(configDir, dataDir);
  std::optional<XvectorModelConfig> model = parser.GetXvectorModelConfig(text);
  if (!model) {
    ZUN_LOGE("get xvector model config failed");
    return ERROR_CODE_CONFIG_INVALID;
  }
  const auto learning = parser.GetAutoLearnerConfig(ALG_TYPE_RVECTOR, text);
  if (!learning) {
    ZUN_LOGE("get auto learn config failed");
    return ERROR_CODE_CONFIG_INVALID;
  }
  const std::optional<EngineConfig> engine = parser.GetEngineConfig(text);
  if (!engine) {
    ZUN_LOGE("Get engine config failed");
    return ERROR_CODE_CONFIG_INVALID;
  }
  xvectorModelConfig_ = std::move(*model);
  autoLearnerConfig_ = *learning;

  switch (engine->textAlgType) {
    case TEXT_ALG_TYPE_TD:
      return InitLearner(text, nnetModelEncrypted);
    case TEXT_ALG_TYPE_TI:
      return InitLearner(DEFAULT_TEXT, nnetModelEncrypted);
    case TEXT_ALG_TYPE_BOTH:
      return InitLearner(text, nnetModelEncrypted) == ERROR_CODE_SUCCESS &&
                     InitLearner(DEFAULT_TEXT, nnetModelEncrypted) == ERROR_CODE_SUCCESS
                 ? ERROR_CODE_SUCCESS
                 : ERROR_CODE_FAILED;
  }
  ZUN_LOGE("text alg type is invalid: %{public}d", engine->textAlgType);
  return ERROR_CODE_FAILED;
}

ErrorCode RvectorLearnerComposite::InitLearner(const std::string& text, bool nnetModelEncrypted) {
  const auto learner = MakeSharedNoThrow<RvectorLearner>();
  if (!learner) {
    ZUN_LOGE("learner is nullptr");
    return ERROR_CODE_NO_MEMORY;
  }
  if (learner->Init(configDir_, dataDir_, text, nnetModelEncrypted) != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("init learner failed");
    return ERROR_CODE_FAILED;
  }
  if (!AddAlgorithm(*learner)) {
    ZUN_LOGE("add algorithm failed");
    return ERROR_CODE_FAILED;
  }
  learners_.push_back(learner);
  auto& role = ModelTree::IsIndependent(text) ? freeSpeechLearner_ : phraseLearner_;
  if (!role) role = learner;
  return ERROR_CODE_SUCCESS;
}

bool RvectorLearnerComposite::AddAlgorithm(RvectorLearner& learner) {
  const std::string& text = learner.Text();
  const auto known = algorithmMap_.find(text);
  auto algorithm = known != algorithmMap_.end() ? known->second : learner.InitAlgorithm();
  if (!algorithm) {
    ZUN_LOGE("init algorithm failed");
    return false;
  }
  if (text == text_ || ModelTree::IsIndependent(text)) algorithmMap_[text] = algorithm;
  learner.SetAlgorithm(std::move(algorithm));
  return true;
}

void RvectorLearnerComposite::SetParameter(const MediaMeta& meta) {
  ILearnerComposite::SetParameter(meta);
  aecFlag_ = meta.GetInt32WithDefault(MetaKey::kAecFlag, aecFlag_);
}

// ---- Learning ----

ErrorCode RvectorLearnerComposite::AutoLearn(const PcmBufferList& buffers,
                                             const VerificationMap& infosByKey,
                                             ExtraInfo& extraInfo) {
  if (!IsPcmValid(buffers, infosByKey)) return ERROR_CODE_FAILED;
  return ILearnerComposite::AutoLearn(buffers, infosByKey, extraInfo);
}

bool RvectorLearnerComposite::IsPcmValid(const PcmBufferList& buffers,
                                         const VerificationMap& infosByKey) const {
  if (buffers.empty() || infosByKey.empty()) {
    ZUN_LOGE("param size is error");
  } else if (!CheckText(buffers)) {
    ZUN_LOGE("text is different");
  } else if (!CheckSnr(buffers)) {
    ZUN_LOGI("snr less than threshold");
  } else if (!CheckScore(infosByKey)) {
    ZUN_LOGI("score less than threshold");
  } else {
    return true;
  }
  return false;
}

bool RvectorLearnerComposite::CheckText(const PcmBufferList& buffers) const {
  return std::ranges::all_of(buffers, [this](const PcmBufferInfo& buffer) {
    return buffer.textType != TEXT_TYPE_TD || buffer.text == text_;
  });
}

bool RvectorLearnerComposite::CheckSnr(const PcmBufferList& buffers) const {
  if (buffers.size() == 1) {
    ZUN_LOGI("snr is %{public}f", buffers[0].snr);
  } else if (buffers.size() == 2) {
    ZUN_LOGI("snr is %{public}f, %{public}f", buffers[0].snr, buffers[1].snr);
  } else {
    return false;
  }
  return std::ranges::all_of(buffers, [this](const PcmBufferInfo& buffer) {
    return buffer.snr > autoLearnerConfig_.snrThresholdForPcmFilter;
  });
}

bool RvectorLearnerComposite::CheckScore(const VerificationMap& infosByKey) const {
  const float threshold = autoLearnerConfig_.specialHighScoreThreshold;
  const auto [td, ti] = GetScore(infosByKey);
  if (td == kNoAverage || ti == kNoAverage) {
    return Exceeds(td, threshold) || Exceeds(ti, threshold);
  }

  const std::optional<float> ratio = GetAecTdScoreRation(xvectorModelConfig_, aecFlag_, kLogTag);
  if (!ratio) ZUN_LOGE("tdScoreRatio is invalid");
  return ratio && Exceeds(FuseScores(td, ti, *ratio), threshold);
}

// ---- Re-learning and deletion ----

ErrorCode RvectorLearnerComposite::ReLearn(const MediaMeta& meta) {
  const auto phrases = ParsePhrases(meta);
  return phrases && ReLearnProcess(meta, *phrases) ? ERROR_CODE_SUCCESS : ERROR_CODE_FAILED;
}

bool RvectorLearnerComposite::ReLearnProcess(const MediaMeta& meta,
                                             const std::vector<std::string>& phrases) {
  bool learned = true;
  if (phraseLearner_) {
    for (const std::string& phrase : phrases) {
      learned &= SwitchText(*phraseLearner_, phrase) &&
                 phraseLearner_->ReLearn(meta) == ERROR_CODE_SUCCESS;
    }
    // Only utterances of this text pass the gate, so at any other the learner would sit idle.
    SwitchText(*phraseLearner_, text_);
  }
  if (freeSpeechLearner_) learned &= freeSpeechLearner_->ReLearn(meta) == ERROR_CODE_SUCCESS;
  return learned;
}

bool RvectorLearnerComposite::SwitchText(RvectorLearner& learner, const std::string& text) {
  if (const ErrorCode result = learner.UpdateText(text); result != ERROR_CODE_SUCCESS) {
    ZUN_LOGW("update text failed, ret:%{public}d", result);
    return false;
  }
  if (AddAlgorithm(learner)) return true;
  ZUN_LOGW("add algorithm failed");
  return false;
}

void RvectorLearnerComposite::RemoveUser(const std::string& userId) {
  if (!Speech::Utils::IsSafePathComponent(userId)) {
    ZUN_LOGE("user id is invalid");
    return;
  }
  Speech::Utils::FileUtil::DeleteIfPresent(ModelTree::LearnDir(dataDir_, userId));
}

}  // namespace Tonmerk::Zun
