#include "config/txt_parser.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "config/constants.h"
#include "config/zun_state.h"
#include "platform/log.h"
#include "utils/input_file.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN ConfigParser";

constexpr char kDefaultVersion[] = "<Version>\tZUN_1.0_20171010";
constexpr char kGlobalSection[] = "[GlobalParam]";
constexpr char kMfccSection[] = "[MFCC]";
constexpr int32_t kDefaultStandardModels = 3;
// Keeps a damaged count from searching the file billions of times.
constexpr int32_t kMaxStandardModels = 1000;
// Beyond any utterance: the switch between scorers never happens.
constexpr float kUnreachable = 10000.0F;

constexpr size_t kNotFound = std::string_view::npos;

// The starts of the sections that the format knows.
constexpr std::string_view kSections[] = {"[Version]", kGlobalSection, "StandardModel_",
                                          "[NormalModel]", kMfccSection};

std::string_view SkipLeading(std::string_view text, std::string_view characters) {
  return text.substr(std::min(text.find_first_not_of(characters), text.size()));
}

// Takes the number at the front of `text` off it. The host's locale plays no part.
template <typename T>
std::optional<T> TakeNumber(std::string_view& text) {
  text = SkipLeading(text, " \t\v\f\r");
  if (text.starts_with('+')) text.remove_prefix(1);
  T number{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || !std::isfinite(number)) return std::nullopt;
  text.remove_prefix(end - text.data());
  return number;
}

// The text of a file and the format's way of finding a setting in it.
class Settings {
 public:
  static std::optional<Settings> Read(const std::string& path) {
    std::optional<std::string> text = Speech::Utils::ReadWholeFile(path);
    if (!text) {
      ZUN_LOGE("Open config file failed");
      return std::nullopt;
    }
    // Every key has a default but the background model and the thresholds, so a file without a
    // section would start an engine that accepts nobody. An empty file is no configuration, and
    // neither is what a decryption under the wrong key leaves.
    if (std::ranges::none_of(kSections, [&](std::string_view section) {
          return text->find(section) != std::string::npos;
        })) {
      ZUN_LOGE("Config file %{public}s holds no section of the line format (%{public}zu bytes)",
               path, text->size());
      return std::nullopt;
    }
    return Settings(std::move(*text));
  }

  // Files in the field rely on how loose this is: a name matches anywhere in a line, comments
  // included, and the search for the key runs on past the end of its section.
  std::string_view FindSectionKeyValue(std::string_view section, std::string_view key) const {
    const std::string_view text = text_;
    const size_t sectionLineEnd = text.find('\n', text.find(section));
    const size_t keyAt = text.find(key, sectionLineEnd);
    if (keyAt == kNotFound) return {};

    std::string_view value = text.substr(text.rfind('\n', keyAt) + 1);
    value = value.substr(0, value.find_first_of("#\n"));
    if (const size_t equals = value.find('='); equals != kNotFound) value.remove_prefix(equals + 1);
    value = SkipLeading(value, " ");
    return value.substr(0, value.find_last_not_of(' ') + 1);
  }

  // `absent` without a value; 0 for a value that is no number.
  template <typename T>
  T Number(std::string_view section, std::string_view key, T absent) const {
    std::string_view value = FindSectionKeyValue(section, key);
    return value.empty() ? absent : TakeNumber<T>(value).value_or(0);
  }

  std::vector<float> GetFloatArrayValue(std::string_view section, std::string_view key) const {
    std::string_view value = FindSectionKeyValue(section, key);
    std::vector<float> numbers;
    while (const std::optional<float> number = TakeNumber<float>(value)) numbers.push_back(*number);
    return numbers;
  }

 private:
  explicit Settings(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

// The section of a wake-up text, and what its keys are called.
struct ModelSection {
  std::string name;
  const char* ubm;
  const char* snrLimit;
  const char* noisyRow;
  const char* quietRow;
};

ModelSection FindModelSection(const Settings& settings, const std::string& text) {
  const int32_t count = settings.Number(kGlobalSection, "standardModelNum", kDefaultStandardModels);
  for (int32_t i = 1; i <= std::min(count, kMaxStandardModels); ++i) {
    const std::string name = "StandardModel_" + std::to_string(i);
    if (settings.FindSectionKeyValue(name, "wakeupWords") == text) {
      return {name, "mUbm", "mSnrStandardThrd", "mZunStandardNoisyThrd", "mZunStandardQuietThrd"};
    }
  }
  return {"[NormalModel]", "mUbmNormal", "mSnrNormalThrd", "mZunNormalNoisyThrd",
          "mZunNormalQuietThrd"};
}

CommonModelConfig ReadCommon(const Settings& settings, const ModelSection& section,
                             const std::string& text) {
  CommonModelConfig config;
  config.text = text;
  config.snrThreshold = {settings.Number(section.name, section.snrLimit, 18.0F)};
  const ThresholdTable table = {settings.GetFloatArrayValue(section.name, section.noisyRow),
                                settings.GetFloatArrayValue(section.name, section.quietRow)};
  for (const char* modelName : {Constants::ENROLL_MODEL_NAME, Constants::LEARN_MODEL_NAME}) {
    config.modelThresholds[{modelName, GENDER_TYPE_MALE}] = {{L1_STATE_SHORT_TERM, table},
                                                             {L1_STATE_LONG_TERM, table}};
  }
  return config;
}

}  // namespace

std::optional<EngineConfig> TxtParser::ParseEngineConfig(const std::string& /*text*/) const {
  const std::optional<Settings> settings = Settings::Read(FilePath());
  if (!settings) return std::nullopt;
  EngineConfig config;
  config.version = settings->FindSectionKeyValue("[Version]", "version");
  if (config.version.empty()) config.version = kDefaultVersion;
  config.enableAutoLearn =
      settings->FindSectionKeyValue(kGlobalSection, "ZunLocalTrainEnable") == "true";
  config.algSwSnrThreshold = kUnreachable;
  config.algSwEnergyThreshold = kUnreachable;
  return config;
}

std::optional<CommonModelConfig> TxtParser::ParseCommModelConfig(AlgType /*type*/,
                                                                 const std::string& text) const {
  const std::optional<Settings> settings = Settings::Read(FilePath());
  if (!settings) return std::nullopt;
  return ReadCommon(*settings, FindModelSection(*settings, text), text);
}

std::optional<GmmModelConfig> TxtParser::ParseGmmModelConfig(const std::string& text) const {
  const std::optional<Settings> settings = Settings::Read(FilePath());
  if (!settings) return std::nullopt;
  const ModelSection section = FindModelSection(*settings, text);
  GmmModelConfig config{ReadCommon(*settings, section, text)};
  config.ubmModelName = settings->FindSectionKeyValue(section.name, section.ubm);
  config.nearFieldEnergyThreshold = settings->Number(kMfccSection, "mRelativeEnergyThrd", 5.0F);
  config.nearFieldSnrThreshold = settings->Number(kMfccSection, "mCheckSnrThrd", 10.0F);
  return config;
}

std::optional<AutoLearnerConfig> TxtParser::ParseAutoLearnerConfig(
    AlgType type, const std::string& /*text*/) const {
  if (type != ALG_TYPE_GMM) {
    ZUN_LOGE("xm parser, invalid alg type %{public}d", type);
    return std::nullopt;
  }
  const std::optional<Settings> settings = Settings::Read(FilePath());
  if (!settings) return std::nullopt;
  AutoLearnerConfig config;
  config.snrThresholdForPcmFilter = settings->Number(kMfccSection, "mSnrThrd", 10.0F);
  config.testPcmUpdateDuration = settings->Number(kMfccSection, "mUpdateDay", 30);
  config.testPcmOnCurModelThreshold = settings->Number(kMfccSection, "mZunCurrentThrd", 1.0F);
  config.testPcmOnOriModelThreshold = settings->Number(kMfccSection, "mZunOriginalThrd", 0.6F);
  config.enrollPcmOnNewModelThreshold = settings->Number(kMfccSection, "mZunEnrollThrd", 1.0F);
  // The format has no keys for these.
  config.testPcmOnCurModelUpperLimit = FLT_MAX;
  config.pcmConfigNumForVerify = 5;
  config.highPcmConfigNumForTrain = 10;
  config.modelConfigNum = 1;
  return config;
}

}  // namespace Tonmerk::Zun
