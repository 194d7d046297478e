/*
 * Tells a woman's voice from a man's by scoring speech against a female and a male background
 * model. Init takes the model paths and the threshold from the configuration; the files themselves
 * are looked for when Score runs, so a missing one shows up at recognition. RecognizeGender
 * compares that score with the threshold and writes the outcome to the history, if there is one.
 */
#include "algorithm/gmm/gender_recognition.h"

#include "algorithm/gmm/feature_extract.h"
#include "config/config_parser.h"
#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "platform/log.h"
#include "utils/file_util.h"
#include "utils/string_util.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::FileUtil;
using Speech::Utils::StringUtil;

constexpr char kLogTag[] = "ZUN GenderRecognition";

}  // namespace

ErrorCode GenderRecognition::Init(const std::string& configDir, const std::string& dataDir,
                                  const std::string& text) {
  const auto config = ConfigParser(configDir, dataDir).GetGmmModelConfig(text);
  if (!config) {
    ZUN_LOGE("Initing model config error");
    return ERROR_CODE_CONFIG_INVALID;
  }
  // Assigned as a whole, so a repeated Init starts with fresh caches for the new paths.
  models_ = Models{configDir + config->femaleUbmModelName, configDir + config->maleUbmModelName};
  threshold_ = config->genderRecognitionThreshold;
  history_ = HistoryInfoMgr::GetInst(dataDir);
  if (history_) {
    history_->InitZunInfo(ALG_TYPE_GMM);
    history_->Flush();
  }
  return ERROR_CODE_SUCCESS;
}

GenderType GenderRecognition::RecognizeGender(std::span<const int16_t> pcm) {
  ZUN_LOGI("Recognize gender begin");
  if (!models_) {
    ZUN_LOGE("Feature extract or gmm impl is null");
    return GENDER_TYPE_MALE;
  }
  const std::optional<double> score = Score(*models_, pcm);
  if (!score) return GENDER_TYPE_MALE;
  ZUN_LOGI("Recognize gender end, score is %{public}lf, threshold is %{public}f", *score,
           threshold_);

  // The comparison is strict, so a tie is male: with a threshold of 0.5, a score of 0.5 gives male
  // and 0.51 female. It uses the full double, while the history gets the score rounded to float.
  const GenderType gender = *score > threshold_ ? GENDER_TYPE_FEMALE : GENDER_TYPE_MALE;
  if (history_) {
    history_->UpdateNode(
        Constants::PELMOR_ZUN_INFO,
        {{Constants::GENDER_RESULT, StringUtil::Int2String(gender)},
         {Constants::GENDER_SCORE, StringUtil::Float2String(static_cast<float>(*score))},
         {Constants::GENDER_THRESHOLD, StringUtil::Float2String(threshold_)}});
    history_->Flush();
  }
  return gender;
}

void GenderRecognition::Release() { models_.reset(); }

// The female model is scored as a speaker would be, with the male one as its background.
std::optional<double> GenderRecognition::Score(Models& models, std::span<const int16_t> pcm) {
  const bool exist = FileUtil::FileExist(models.malePath) && FileUtil::FileExist(models.femalePath);
  const Ubm* female = exist ? models.female.Get(models.femalePath) : nullptr;
  // Loaded only once the female model is there, so a null `male` stands for all three failures and
  // one check covers them.
  const Ubm* male = female ? models.male.Get(models.malePath) : nullptr;
  if (!male) {
    ZUN_LOGE("%{public}s", !exist    ? "Ubm not exist"
                           : !female ? "Load female model failed"
                                     : "Load male model failed");
    ZUN_LOGE("Load ubm model failed");
    return std::nullopt;
  }

  const auto features = FeatureExtract::ComputeFeatures(FeatureExtract::KeepSpeech(pcm));
  if (!features) {
    ZUN_LOGE("Feature extract error");
    ZUN_LOGE("Extract features failed");
    return std::nullopt;
  }
  // The male model picks the top distributions, and the female mixture is then scored on that same
  // choice.
  const std::optional<TopDistribs> top = male->GetTopDistribs(*features);
  const auto score = top ? male->GetScore(female->Info(), *features, *top) : std::nullopt;
  if (!score) ZUN_LOGE("Get score failed");
  return score;
}

}  // namespace Tonmerk::Zun
