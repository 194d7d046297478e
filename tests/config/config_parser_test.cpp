#include "config/config_parser.h"

#include <cfloat>
#include <functional>

#include <gmock/gmock.h>

#include "config/constants.h"
#include "config/text_dir_parser.h"
#include "config_fixture.h"
#include "support/legacy_cipher.h"

namespace Tonmerk::Zun {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using Testing::LegacyEncrypt;
using Testing::WriteFile;

const ThresholdParams kEnrolled{Constants::ENROLL_MODEL_NAME, GENDER_TYPE_MALE};
const ThresholdParams kLearned{Constants::LEARN_MODEL_NAME, GENDER_TYPE_MALE};
const ThresholdParams kEnrolledFemale{Constants::ENROLL_MODEL_NAME, GENDER_TYPE_FEMALE};
const ThresholdParams kLearnedFemale{Constants::LEARN_MODEL_NAME, GENDER_TYPE_FEMALE};

std::string JsonWithVersion(const std::string& version) {
  return R"({"EngineConfig": {"Version": ")" + version + "\"}}";
}
std::string LinesWithVersion(const std::string& version) {
  return "[Version]\nversion = " + version + "\n";
}

class FileChoice : public ConfigFixture {
 protected:
  std::string Version() const {
    const auto config = ConfigParser(configDir_, dataDir_).GetEngineConfig("");
    return config ? config->version : "none";
  }
  void SetRegion(const std::string& region) const {
    HistoryInfoMgr::GetInst(dataDir_)->WriteStr(Constants::ENG_INFO, Constants::SET_AREA, region);
  }
};

TEST_F(FileChoice, NewerFormatsWinAndOnlyEncryptedFilesAreDecrypted) {
  EXPECT_EQ(Version(), "none");
  EXPECT_TRUE(log_.Contains("No config file"));
  EXPECT_EQ(ConfigParser(configDir_, dataDir_).GetStateConfig()->shortTermDuration, 21600U);

  const struct {
    const char* name;
    std::string content;
    const char* version;
  } kAdded[] = {
      {"libZUN.ini", LinesWithVersion("a"), "a"},
      {"lib_9_0_ZUN.ini", LinesWithVersion("b"), "b"},
      {"zun_domainDict_02.dat", LegacyEncrypt(LinesWithVersion("c")), "c"},
      {kJsonFile, JsonWithVersion("plain beside an encrypted one"),
       "plain beside an encrypted one"},
      {kJsonFile, LegacyEncrypt(JsonWithVersion("e")), "e"},
  };
  for (const auto& file : kAdded) {
    WriteFile(configDir_ + file.name, file.content);
    EXPECT_EQ(Version(), file.version);
  }
}

TEST_F(FileChoice, ThePlainCopyServesUntilItIsRemoved) {
  WriteFile(configDir_ + kJsonFile, LegacyEncrypt(JsonWithVersion("old")));
  ASSERT_EQ(Version(), "old");
  WriteFile(configDir_ + kJsonFile, LegacyEncrypt(JsonWithVersion("new")));
  EXPECT_EQ(Version(), "old");
  ConfigParser::RemovePlainCopies(dataDir_);
  EXPECT_EQ(Version(), "new");
}

TEST_F(FileChoice, ADamagedFileAnswersNothingAndNoOlderFileStandsIn) {
  WriteFile(configDir_ + "libZUN.ini", LinesWithVersion("a"));
  for (const std::string& content :
       {std::string(), std::string("{\"Eng"), std::string(5001, '[')}) {
    const ConfigParser parser = Configure(content);
    EXPECT_FALSE(parser.GetEngineConfig(""));
    EXPECT_FALSE(parser.GetStateConfig());
    EXPECT_FALSE(parser.GetGmmModelConfig("A"));
  }
  EXPECT_TRUE(log_.Contains("Parse json config file failed"));
}

TEST_F(FileChoice, TheRegionSelectsAFolderButCannotLeaveTheDirectory) {
  WriteFile(configDir_ + kJsonFile, JsonWithVersion("global"));
  WriteFile(configDir_ + "eu/" + kJsonFile, JsonWithVersion("eu"));
  WriteFile(root_ / "outside/" + kJsonFile, JsonWithVersion("outside"));
  const std::pair<const char*, const char*> kCases[] = {
      {"", "global"}, {"eu", "eu"}, {"us", "none"}, {"../outside", "none"}, {"eu/..", "none"}};
  for (const auto& [region, version] : kCases) {
    SetRegion(region);
    EXPECT_EQ(Version(), version) << region;
  }
}

using JsonFormat = ConfigFixture;

TEST_F(JsonFormat, EngineTypesComeFromTheFirstEntryOfExactlyThatText) {
  const ConfigParser parser = Configure(R"({"EngineConfig": {"AlgConfig": [
      {"Text": "Default", "AlgType": 4}, {"Text": "A", "AlgType": 3, "TextAlgType": 2},
      {"Text": "A", "AlgType": 1}, {"Text": "B", "AlgType": 5, "TextAlgType": 3},
      {"Text": "C", "AlgType": -1}]}})");
  const std::tuple<const char*, int, int> kCases[] = {
      {"", 4, 0}, {"A", 3, 2}, {"B", 0, 0}, {"C", 0, 0}, {"unlisted", 0, 0}};
  for (const auto& [text, algType, textAlgType] : kCases) {
    const EngineConfig config = parser.GetEngineConfig(text).value();
    EXPECT_EQ(config.algType, algType) << text;
    EXPECT_EQ(config.textAlgType, textAlgType) << text;
  }
}

TEST_F(JsonFormat, EngineSwitchesAndRanges) {
  const EngineConfig config = Configure(R"({"EngineConfig": {
      "EnableAutoLearn": "true", "EnableSecondChance": true, "EnablePcmEncrypt": "True",
      "AlgModelInSafeZone": 1, "HighLevelUseGmm": false, "AlgSwSnrThreshold": 20000,
      "AlgSwEnergyThreshold": -5, "AlgSwStrategy": 3, "BackendFusionStrategy": 3,
      "RecordingRecognition": {"Enable": 1, "NnetModelConfig": ["n", "c", 5, 2, 1, 300, 2]}}})")
                                  .GetEngineConfig("A")
                                  .value();
  EXPECT_TRUE(config.enableAutoLearn && config.enableSecondChance && config.enableGmmVerifyResult);
  EXPECT_FALSE(config.enablePcmEncrypt || config.algModelInSafeZone || config.highLevelUseGmm);
  EXPECT_EQ(config.algSwSnrThreshold, 10000);
  EXPECT_EQ(config.algSwEnergyThreshold, 0);
  EXPECT_EQ(config.algSwStrategy, 1);
  EXPECT_EQ(config.backendFusionStrategy, BACKEND_FUSION_TD);
  EXPECT_THAT(config.recordingRecognitionConfig,
              FieldsAre(true, 0.5F, FieldsAre("n", "c", 0, 2, 1, 300, 2U)));
  EXPECT_TRUE(log_.Contains("invalid backend fusion strategy, use default"));
  EXPECT_TRUE(log_.Contains("type value is invalid, use default"));

  const auto tooShort =
      Configure(R"({"EngineConfig": {"RecordingRecognition": {"NnetModelConfig": ["n"]}}})")
          .GetEngineConfig("A");
  EXPECT_EQ(tooShort->recordingRecognitionConfig.nnetModelConfig.nnetModelName, "zun_model_07.pb");
  EXPECT_TRUE(log_.Contains("nnet model cfg size is invalid, 1"));
}

TEST_F(JsonFormat, APartialStateSectionReadsZerosNotDefaults) {
  EXPECT_EQ(Configure("{}").GetStateConfig()->timeoutConfigOfAttacking, 300U);
  const StateConfig config = Configure(R"({"StateConfig": {
      "L1StateSwitchConfig": {"ShortTermDuration": 7},
      "L3StateSwitchConfig": {"EnrollModelThresholdOfForceEnterAttacking": -2.5}}})")
                                 .GetStateConfig()
                                 .value();
  EXPECT_EQ(config.shortTermDuration, 7U);
  EXPECT_EQ(config.enrollModelThresholdOfForceEnterAttacking, -2.5F);
  EXPECT_EQ(config.timeoutConfigOfAttacking, 0U);
  EXPECT_EQ(config.enrollModelThresholdOfInitToNormal, 0);
  EXPECT_EQ(config.numConfigOfLatestVerification, 5U);
}

TEST_F(JsonFormat, AModelEntryIsTheTextsOwnOrElseTheLastDefault) {
  const ConfigParser parser = Configure(R"({"ModelConfig": {
      "Gmm": [{"Text": "Default", "UbmModelName": "first"}, {"Text": "A", "UbmModelName": "own",
               "NearFieldSnrThreshold": 12.9}, {"Text": "Default", "UbmModelName": "last"}],
      "Xvector": [{"Text": "A"}]}})");
  const GmmModelConfig own = parser.GetGmmModelConfig("A").value();
  EXPECT_EQ(own.ubmModelName, "own");
  EXPECT_EQ(own.maleUbmModelName, "");
  EXPECT_EQ(own.nearFieldSnrThreshold, 12);
  EXPECT_EQ(own.nearFieldEnergyThreshold, 5);
  EXPECT_EQ(parser.GetGmmModelConfig("B")->ubmModelName, "last");
  EXPECT_EQ(parser.GetGmmModelConfig("B")->text, "B");

  EXPECT_TRUE(parser.GetCommonModelConfig(ALG_TYPE_RVECTOR, "A"));
  EXPECT_FALSE(parser.GetCommonModelConfig(ALG_TYPE_RVECTOR, "B"));
  EXPECT_FALSE(parser.GetCommonModelConfig(ALG_TYPE_GMM_XVECTOR, "A"));
  EXPECT_FALSE(parser.GetCommonModelConfig(ALG_TYPE_RVECTOR_MS, "A"));
}

TEST_F(JsonFormat, ThresholdTablesByStateAndGender) {
  const ConfigParser parser = Configure(R"({"ModelConfig": {"Gmm": [
      {"Text": "A", "EnrollModelThreshold": [[1, 2], [3]], "LearnModelThreshold": [
          {"L1State": 1, "Threshold": [[4]]}, {"L1State": 2, "Threshold": [[5]]},
          {"L1State": 1, "Threshold": [[6]]}]},
      {"Text": "B", "LearnModelThreshold": [[7]], "Female": {"EnrollModelThreshold": [[8]]}}]}})");
  auto tables = parser.GetCommonModelConfig(ALG_TYPE_GMM, "A")->modelThresholds;
  const ThresholdTable plain = {{1, 2}, {3}};
  EXPECT_EQ(tables[kEnrolled], (ThresholdsByState{{0, plain}, {1, plain}}));
  EXPECT_EQ(tables[kLearned], (ThresholdsByState{{1, {{4}, {6}}}}));
  EXPECT_EQ(tables[kEnrolledFemale], tables[kEnrolled]);
  EXPECT_EQ(tables[kLearnedFemale], tables[kLearned]);

  tables = parser.GetCommonModelConfig(ALG_TYPE_GMM, "B")->modelThresholds;
  EXPECT_EQ(tables[kEnrolledFemale][1], ThresholdTable{{8}});
  EXPECT_EQ(tables[kLearnedFemale], (ThresholdsByState{{0, {}}}));
}

TEST_F(JsonFormat, XvectorDefaultsAndRanges) {
  const ConfigParser parser = Configure(R"({"ModelConfig": {"Xvector": [
      {"Text": "valid", "NnetInputFrameNum": 1000, "NnetOutputVectorDim": 256, "NnetComputeType": 5,
       "FeatureExtractAlgType": 2, "IVectorScoreAlgType": 1, "EnableScoreCfg": [false, true, 0, 1],
       "CmvnNormlize": "false", "EnableDelSil": 0, "NpuTimeOut": [1, 2, 3],
       "AecTDScoreRation": [0.5]},
      {"Text": "invalid", "NnetInputFrameNum": 150, "NnetOutputVectorDim": 128,
       "NnetComputeType": 9, "FeatureExtractAlgType": 3, "IVectorScoreAlgType": -1,
       "EnableScoreCfg": [false, false, false]}]}})");
  const auto selectors = [](const XvectorModelConfig& c) {
    return std::vector<int64_t>{c.nnetInputFrameNum, c.nnetOutputVectorDim, c.nnetComputeType,
                                c.featureExtractAlgType, c.iVectorScoreAlgType};
  };
  const XvectorModelConfig valid = parser.GetXvectorModelConfig("valid").value();
  EXPECT_THAT(selectors(valid), ElementsAre(1000, 256, 5, 2, 1));
  EXPECT_THAT(valid.enableScoreCfg, FieldsAre(false, true, false, true));
  EXPECT_FALSE(valid.cmvnNormalize || valid.enableDelSil);
  EXPECT_THAT(valid.npuTimeOut, ElementsAre(1, 2, 3));
  EXPECT_THAT(valid.aecTdScoreRatio, ElementsAre(0.5F));

  const XvectorModelConfig invalid = parser.GetXvectorModelConfig("invalid").value();
  EXPECT_THAT(selectors(invalid), ElementsAre(200, 512, 0, 0, 0));
  EXPECT_THAT(invalid.enableScoreCfg, FieldsAre(true, true, true, true));
  EXPECT_TRUE(log_.Contains("invalid nnet input frame num, 150"));
  // Where an absent key means something else than the record's own default.
  EXPECT_TRUE(invalid.cmvnNormalize && invalid.npuLoadAsyn);
  EXPECT_EQ(invalid.ldaModelName, "");
  EXPECT_EQ(invalid.npuLibraryPath, "/system/lib64/libphone_kws.so");
  EXPECT_EQ(invalid.modelWeightThres, FLT_MAX);
  EXPECT_EQ(invalid.lowVolumeThres, FLT_MAX);
}

TEST_F(JsonFormat, LearningTakesTheFirstEntryThatListsTheTextOrDefault) {
  const ConfigParser parser = Configure(R"({"EngineConfig": {"EnablePcmEncrypt": true},
      "AutoLearnerConfig": {"Gmm": {"SupportTexts": ["A"]}, "Xvector": [
        [{"SupportTexts": ["B", "A"], "ModelConfigNum": 1, "FarFieltEnergyThreshold": 9,
          "HighAlgModelCfg": [1, 2, 3, 7.9, 5, 0.5], "HighAsrModelCfg": [1, 2],
          "EnableModelCfg": [true, false, true]}],
        {"SupportTexts": ["Default"], "ModelConfigNum": 2},
        {"SupportTexts": ["C"], "ModelConfigNum": 3}]}})");
  const AutoLearnerConfig c = parser.GetAutoLearnerConfig(ALG_TYPE_RVECTOR, "A").value();
  EXPECT_THAT(std::tie(c.algType, c.modelConfigNum, c.farFieldEnergyThreshold, c.enablePcmEncrypt,
                       c.noAecEcEnergyThreshold, c.learnFrequencyControl, c.highAsrScoreThreshold),
              FieldsAre(ALG_TYPE_RVECTOR, 1U, 9, true, 1, -1, 0));
  EXPECT_THAT(std::tie(c.highAlgScoreThreshold, c.highAlgRedundanceScoreThreshold,
                       c.highAlgModelNumThreshold, c.highAlgPcmQueueSize,
                       c.highAlgTemplateQueueSize, c.highAlgModelRedundanceRatio),
              FieldsAre(1, 2, 3, 7, 5, 0.5F));
  EXPECT_THAT(c.enableModelCfg, FieldsAre(true, false, true));

  EXPECT_EQ(parser.GetAutoLearnerConfig(ALG_TYPE_XVECTOR, "C")->modelConfigNum, 2U);
  EXPECT_TRUE(parser.GetAutoLearnerConfig(ALG_TYPE_GMM, "A"));
  EXPECT_FALSE(parser.GetAutoLearnerConfig(ALG_TYPE_GMM, "B"));
  EXPECT_FALSE(parser.GetAutoLearnerConfig(ALG_TYPE_RVECTOR_MS, "A"));
}

TEST_F(JsonFormat, OneValueOfTheWrongTypeFailsTheWholeRequest) {
  using Parser = const ConfigParser&;
  const struct {
    const char* json;
    std::function<bool(Parser)> answers;
    const char* logged;
  } kCases[] = {
      {"[1]", [](Parser p) { return !!p.GetEngineConfig("A"); }, "get engine config failed"},
      {R"({"SecondChance": {"TimeDuration": "5"}})",
       [](Parser p) { return !!p.GetSecondChanceConfig(); }, "get second change config failed"},
      {R"({"StateConfig": {"L1StateSwitchConfig": {"ShortTermDuration": -1}}})",
       [](Parser p) { return !!p.GetStateConfig(); }, "get state config failed"},
      {R"({"ModelConfig": {"Gmm": [{"Text": "A", "SnrThreshold": {"a": 1}}]}})",
       [](Parser p) { return !!p.GetCommonModelConfig(ALG_TYPE_GMM, "A"); },
       "get comm model config failed"},
      {R"({"ModelConfig": {"Gmm": [{"Text": "A", "EnrollModelThreshold": [1, 2]}]}})",
       [](Parser p) { return !!p.GetGmmModelConfig("A"); }, "get ghmm model config failed"},
      {R"({"ModelConfig": {"Xvector": [{"Text": "A", "CmvnCenter": []}]}})",
       [](Parser p) { return !!p.GetXvectorModelConfig("A"); }, "get ivector model config failed"},
      {R"({"AutoLearnerConfig": {"Xvector": {"SupportTexts": ["A"],
                                             "HighAlgModelCfg": [0, 0, 0, 1e20, 0, 0]}}})",
       [](Parser p) { return !!p.GetAutoLearnerConfig(ALG_TYPE_RVECTOR, "A"); },
       "get auto learn config failed, 3"},
  };
  for (const auto& testCase : kCases) {
    EXPECT_FALSE(testCase.answers(Configure(testCase.json))) << testCase.json;
    EXPECT_TRUE(log_.Contains(testCase.logged)) << testCase.logged;
  }
}

using LineFormat = ConfigFixture;

TEST_F(LineFormat, FindsEachTextsSectionAndSearchesLoosely) {
  const ConfigParser parser = Configure(
      "[GlobalParam]\nZunLocalTrainEnable = true # on\nstandardModelNum = 2000000000\n"
      "[StandardModel_1]\nwakeupWords = A\n"
      "[StandardModel_2]\nwakeupWords =  B \nmUbm = b.pb\nmSnrStandardThrd = +15\r\n"
      "mZunStandardQuietThrd = 25 24\t23 x 1\nmZunStandardNoisyThrd = 20 -1.5e1 # 18\n"
      "[NormalModel]\nmUbmNormal = normal.pb\nmZunNormalQuietThrd = 9\n"
      "[MFCC]\n# mCheckSnrThrd hides the next line\nmCheckSnrThrd = 3\nmSnrThrd = none\n"
      "mUpdateDay = 7.9",
      "libZUN.ini");
  const EngineConfig engine = parser.GetEngineConfig("").value();
  EXPECT_EQ(engine.version, "<Version>\tZUN_1.0_20171010");
  EXPECT_TRUE(engine.enableAutoLearn);

  GmmModelConfig b = parser.GetGmmModelConfig("B").value();
  EXPECT_EQ(b.ubmModelName, "b.pb");
  EXPECT_THAT(b.snrThreshold, ElementsAre(15));
  EXPECT_EQ(b.modelThresholds[kLearned][1], (ThresholdTable{{20, -15}, {25, 24, 23}}));
  EXPECT_EQ(b.nearFieldSnrThreshold, 10);
  EXPECT_EQ(parser.GetGmmModelConfig("A")->ubmModelName, "b.pb");

  GmmModelConfig other = parser.GetGmmModelConfig("other").value();
  EXPECT_EQ(other.ubmModelName, "normal.pb");
  EXPECT_THAT(other.snrThreshold, ElementsAre(18));
  EXPECT_EQ(other.modelThresholds[kEnrolled][0], (ThresholdTable{{}, {9}}));

  const AutoLearnerConfig learner = parser.GetAutoLearnerConfig(ALG_TYPE_GMM, "").value();
  EXPECT_EQ(learner.snrThresholdForPcmFilter, 0);
  EXPECT_EQ(learner.testPcmUpdateDuration, 7U);
  EXPECT_EQ(learner.testPcmOnOriModelThreshold, 0.6F);

  EXPECT_FALSE(parser.GetAutoLearnerConfig(ALG_TYPE_XVECTOR, ""));
  EXPECT_FALSE(parser.GetXvectorModelConfig("B"));
  EXPECT_FALSE(parser.GetSecondChanceConfig());
}

TEST(TextDirParser, KeepsUsableEntriesAndSurvivesABadMap) {
  TextDirParser parser;
  parser.ParseTextDir(R"({"WakeupPhraseDirMap": [
      {"Text": "A", "Directory": "d1"}, {"Text": "A", "Directory": "d2"}, {"Text": "B"}, 5,
      {"Text": "C", "Directory": "a/../../b"}, {"Text": [], "Directory": "d3"},
      {"Text": 7, "Directory": 8}]})");
  for (const char* bad : {"", "{", "[]", R"({"WakeupPhraseDirMap": {}})"}) parser.ParseTextDir(bad);
  EXPECT_EQ(parser.GetTextDir("A"), "d2");
  EXPECT_EQ(parser.GetTextDir("B"), "");
  EXPECT_EQ(parser.GetTextDir("C"), "");
  EXPECT_EQ(parser.GetTextDir("7"), "8");

  parser.ParseTextDir(R"({"WakeupPhraseDirMap": []})");
  EXPECT_EQ(parser.GetTextDir("A"), "");
}

}  // namespace
}  // namespace Tonmerk::Zun
