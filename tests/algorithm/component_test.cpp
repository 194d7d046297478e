// The leaf and composite bases, over a toy scorer: a voice is a number, a model the mean of the
// voices enrolled, and a model scores its own number.
#include <any>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "algorithm/i_alg_composite.h"
#include "algorithm/i_alg_leaf.h"
#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "config/threshold_manager.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace Tonmerk::Zun {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr char kText[] = "TuvoTuvo";
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The x-vector's thresholds lie below every value that stands for a failure.
constexpr char kConfig[] = R"({"ModelConfig": {
  "Gmm": [{"Text": "Default", "SnrThreshold": [10],
           "EnrollModelThreshold": [[15, 15, 15], [25, 25, 25]],
           "LearnModelThreshold": [[30, 30, 30]],
           "Female": {"EnrollModelThreshold": [[5, 5, 5]]}}],
  "Xvector": [{"Text": "Default", "EnrollModelThreshold": [[-1e6, -1e6, -1e6]],
               "LearnModelThreshold": [[-1e6, -1e6, -1e6]]}]}})";

class ToyModel : public IModel {
 public:
  explicit ToyModel(float number = 0) : IModel(ALG_TYPE_GMM, false), voice(number) {}

  ErrorCode Save(const std::string& path) override {
    if (!std::filesystem::is_directory(directory)) return ERROR_CODE_FILE_ERROR;
    Testing::WriteFile(GetModelName(path), std::to_string(voice));
    return ERROR_CODE_SUCCESS;
  }
  ErrorCode Load(const std::string& path) override {
    if (!std::filesystem::exists(path)) return ERROR_CODE_FAILED;
    voice = std::stof(Testing::ReadFile(path));
    return ERROR_CODE_SUCCESS;
  }

  float voice;
};

class ToyAlgorithm : public IAlgorithm {
 public:
  using IAlgorithm::IAlgorithm;

  ErrorCode Init(const AlgorithmConfig& config) override {
    config_ = config;
    return ERROR_CODE_SUCCESS;
  }
  // The x-vector's also ends a batch at its last utterance, as the real one does.
  ErrorCode Enroll(std::span<const int16_t> samples, bool isEnd, const FilterCfgInfo&,
                   std::shared_ptr<IModel>& model) override {
    if (std::exchange(refuseNext, false)) return ERROR_CODE_UNIFORMITY_FAILED;
    batch_.push_back(samples[0]);
    if (batch_.size() == config_.enrollNum || (isEnd && config_.algType == ALG_TYPE_XVECTOR)) {
      model = std::make_shared<ToyModel>(*MeanScore(std::exchange(batch_, {})));
    }
    return ERROR_CODE_SUCCESS;
  }
  ErrorCode Learn(std::span<const int16_t>, const FilterCfgInfo&,
                  std::shared_ptr<IModel>&) override {
    return ERROR_CODE_FAILED;
  }
  void ResetBatch() override { batch_.clear(); }
  bool HasBatch() const override { return !batch_.empty(); }
  std::any SaveBatch() const override { return batch_; }
  void RestoreBatch(const std::any& batch) override {
    batch_ = std::any_cast<std::vector<float>>(batch);
  }
  VerificationList Verify(std::span<const int16_t>, const FilterCfgInfo&,
                          const ModelList& models) override {
    VerificationList results;
    for (const auto& model : models) results.emplace_back("", static_cast<ToyModel&>(*model).voice);
    return results;
  }

  bool refuseNext = false;

 private:
  std::vector<float> batch_;
};

std::string DirOf(const std::string& dataDir, AlgType type, const char* kind) {
  return dataDir + "/" + kind + std::to_string(type) + "/";
}

class ToyLeaf : public IAlgLeaf {
 public:
  explicit ToyLeaf(AlgType type) : IAlgLeaf(type) {
    algorithm_ = std::make_shared<ToyAlgorithm>(type);
    autoLearnerConfig_.emplace().iVectorScoreAlgType = SCORE_ALG_COSINE;
  }

  Verdict Verify(const PcmBufferList& buffers) override {
    ClearVerificationInfo();
    SetUtterance(buffers[0]);
    const auto samples = buffers[0].Samples();
    const bool enrolled = VerifyModels(samples, enrollModelInfo_, Constants::ENROLL_MODEL_NAME);
    const bool learned = VerifyModels(samples, learnModelInfo_, Constants::LEARN_MODEL_NAME);
    if (learnModelInfo_.verificationInfo) learnModelInfo_.verificationInfo->cacheScores = cache;
    WriteAllVerificationInfo();
    return {enrolled || learned, std::nullopt};
  }

  void RefuseNextUtterance() { static_cast<ToyAlgorithm&>(*algorithm_).refuseNext = true; }

  std::vector<float> cache;  // The scores of the cache models, as a strategy would give them.

 private:
  ModelPathInfo InitModelPath(const AlgorithmConfig& config) const override {
    ModelPathInfo paths;
    paths.enrollModelDir = DirOf(config.dataDir, config.algType, "enrolled");
    paths.learnModelDir = DirOf(config.dataDir, config.algType, "learned");
    return paths;
  }
  std::vector<std::string> GetLearnModelPath(const ModelPathInfo& pathInfo) const override {
    std::vector<std::string> paths = Testing::ListFiles(pathInfo.learnModelDir);
    for (std::string& path : paths) path.insert(0, pathInfo.learnModelDir);
    return paths;
  }
  ErrorCode LoadModels(const std::vector<std::string>& paths, ModelList& models) override {
    for (const std::string& path : paths) {
      auto model = std::make_shared<ToyModel>();
      if (model->Load(path) != ERROR_CODE_SUCCESS) return ERROR_CODE_FAILED;
      models.push_back(model);
    }
    return ERROR_CODE_SUCCESS;
  }
};

class ToyComposite : public IAlgComposite {
 public:
  ToyComposite(std::shared_ptr<IAlgComponent> gmm, std::shared_ptr<IAlgComponent> xvector) {
    children_ = {std::move(gmm), std::move(xvector)};
  }
  Verdict Verify(const PcmBufferList& buffers) override {
    children_[0]->Verify(buffers);
    return children_[1]->Verify(buffers);
  }
};

PcmBufferList Utterance(int16_t voice = 0, float snr = 0, GenderType gender = GENDER_TYPE_MALE) {
  PcmBufferInfo utterance;
  utterance.pcm.reset(new int16_t[1]{voice});
  utterance.sampleCount = 1;
  utterance.snr = snr;
  utterance.gender = gender;
  return {utterance};
}

void Enroll(IAlgComponent& component, std::initializer_list<int16_t> voices) {
  for (const int16_t voice : voices) {
    EXPECT_EQ(component.Enroll(Utterance(voice)), ERROR_CODE_SUCCESS);
  }
}

// The averages that a verification yields, child by child, the enrolled model's first.
std::vector<float> Scores(IAlgComponent& component) {
  component.Verify(Utterance());
  std::vector<float> scores;
  for (const auto& [key, results] : component.GetVerificationInfo()) {
    for (const VerificationInfo& result : results) scores.push_back(result.score);
  }
  return scores;
}

class ComponentTest : public testing::Test {
 protected:
  void SetUp() override {
    Testing::WriteFile(dir_ / "zun_domainDict_03.dat", kConfig);
    std::filesystem::create_directories(dir_ / "zun/enroll");
    for (const AlgType type : {ALG_TYPE_GMM, ALG_TYPE_XVECTOR}) {
      auto manager = std::make_shared<ThresholdManager>("thresholds");
      ASSERT_EQ(manager->Init(dir_ / "", dir_.Path(), kText, type), ERROR_CODE_SUCCESS);
      thresholds_[{type, kText}] = manager;
      std::filesystem::create_directories(DirOf(dir_.Path(), type, "enrolled"));
    }
  }

  AlgorithmConfig Config(AlgType type) const {
    AlgorithmConfig config;
    config.text = kText;
    config.dataDir = dir_.Path();
    config.enrollNum = 2;
    config.algType = type;
    return config;
  }

  ThresholdManagerMap Only(AlgType type) const { return {*thresholds_.find({type, kText})}; }

  std::string EnrolledFile(AlgType type) const {
    return DirOf(dir_.Path(), type, "enrolled") + Constants::ENROLL_MODEL_NAME;
  }
  void StoreEnrolled(AlgType type, float voice) {
    Testing::WriteFile(EnrolledFile(type), std::to_string(voice));
  }
  float StoredVoice(AlgType type) const { return std::stof(Testing::ReadFile(EnrolledFile(type))); }
  void StoreLearned(AlgType type, const std::vector<float>& voices) {
    for (size_t i = 0; i < voices.size(); ++i) {
      Testing::WriteFile(DirOf(dir_.Path(), type, "learned") + std::to_string(i),
                         std::to_string(voices[i]));
    }
  }

  IAlgComponent& InitLeaf(AlgType type) {
    IAlgComponent& leaf = type == ALG_TYPE_GMM ? *gmm_ : *xvector_;
    EXPECT_EQ(leaf.Init(Only(type), Config(type)), ERROR_CODE_SUCCESS);
    return leaf;
  }
  IAlgComponent& InitComposite() {
    EXPECT_EQ(composite_.Init(thresholds_, Config(ALG_TYPE_GMM_XVECTOR)), ERROR_CODE_SUCCESS);
    return composite_;
  }

  Testing::TempDir dir_;
  ThresholdManagerMap thresholds_;
  std::shared_ptr<ToyLeaf> gmm_ = std::make_shared<ToyLeaf>(ALG_TYPE_GMM);
  std::shared_ptr<ToyLeaf> xvector_ = std::make_shared<ToyLeaf>(ALG_TYPE_XVECTOR);
  ToyComposite composite_{gmm_, xvector_};
};

TEST(ScoreTest, WhatIsNoScorePassesNoThreshold) {
  for (const float value : {kNoScore, kNoAverage, kNan, kInfinity}) {
    EXPECT_FALSE(Exceeds(value, -kInfinity)) << value;
  }
  EXPECT_TRUE(Exceeds(-70000.0F, -kInfinity));
  const float overflowing[] = {3e38F, 3e38F};
  EXPECT_EQ(MeanScore(overflowing), std::nullopt);
}

TEST(RecordTest, KeysRunTextByText) {
  const std::map<ZunTextAlgConfig, int> map = {{{ALG_TYPE_GMM_XVECTOR, "ab"}, 2},
                                               {{ALG_TYPE_GMM, "\xe4"}, 4},
                                               {{ALG_TYPE_GMM, "abc"}, 3},
                                               {{ALG_TYPE_XVECTOR, "ab"}, 1}};
  int rank = 0;
  for (const auto& entry : map) EXPECT_EQ(entry.second, ++rank);
}

TEST(RecordTest, AModelKnowsItsPlace) {
  const struct {
    AlgType type;
    bool isInTa;
    const char *directory, *name, *path, *expected;
  } cases[] = {
      {ALG_TYPE_GMM, false, "dir/", "m.pb", "", "dir//m.pb"},
      {ALG_TYPE_GMM, false, "", "m.pb", "", ""},
      {ALG_TYPE_GMM, false, "dir", "", "", ""},
      {ALG_TYPE_XVECTOR, true, "dir", "m.pb", "", "dir/m.pb"},
      {ALG_TYPE_RVECTOR, false, "dir", "m.pb", "", "dir/m.pb"},
      {ALG_TYPE_RVECTOR, true, "dir", "m.pb", "", "m.pb"},
      {ALG_TYPE_RVECTOR_MS, true, "", "m.pb", "", "m.pb"},
      {ALG_TYPE_RVECTOR_MS, true, "dir", "m.pb", "other", "other"},
  };
  for (const auto& test : cases) {
    ToyModel model;
    model.algType = test.type;
    model.isInTa = test.isInTa;
    model.directory = test.directory;
    model.name = test.name;
    EXPECT_EQ(model.GetModelName(test.path), test.expected);
  }
}

TEST_F(ComponentTest, InitRefusesWhatItCannotWorkWith) {
  EXPECT_EQ(gmm_->Init(thresholds_, Config(ALG_TYPE_GMM)), ERROR_CODE_FAILED);
  EXPECT_EQ(gmm_->Init({}, Config(ALG_TYPE_GMM)), ERROR_CODE_FAILED);
  EXPECT_EQ(ToyComposite(nullptr, xvector_).Init(thresholds_, Config(ALG_TYPE_GMM_XVECTOR)),
            ERROR_CODE_FAILED);
  EXPECT_EQ(composite_.Init(Only(ALG_TYPE_GMM), Config(ALG_TYPE_GMM_XVECTOR)), ERROR_CODE_FAILED);
  EXPECT_EQ(composite_.GetZunId(), ZunId());

  std::filesystem::remove_all(dir_ / "zun/enroll");
  Testing::WriteFile(dir_ / "zun/enroll", "in the way");
  EXPECT_EQ(xvector_->Init(Only(ALG_TYPE_XVECTOR), Config(ALG_TYPE_XVECTOR)), ERROR_CODE_FAILED);
}

TEST_F(ComponentTest, TheThresholdFollowsTheUtteranceAndMustBeExceeded) {
  StoreEnrolled(ALG_TYPE_GMM, 25);
  IAlgComponent& leaf = InitLeaf(ALG_TYPE_GMM);
  EXPECT_TRUE(leaf.Verify(Utterance(0, 5)).accepted);
  EXPECT_FALSE(leaf.Verify(Utterance(0, 20)).accepted);
  EXPECT_TRUE(leaf.Verify(Utterance(0, 20, GENDER_TYPE_FEMALE)).accepted);
}

TEST_F(ComponentTest, FailedModelsAreLeftOutAndNeverAccept) {
  StoreEnrolled(ALG_TYPE_XVECTOR, kInfinity);
  StoreLearned(ALG_TYPE_XVECTOR, {kNoScore, kNan, kInfinity});
  IAlgComponent& leaf = InitLeaf(ALG_TYPE_XVECTOR);
  EXPECT_FALSE(leaf.Verify(Utterance()).accepted);
  EXPECT_THAT(leaf.GetVerificationInfo(), IsEmpty());

  StoreLearned(ALG_TYPE_XVECTOR, {10, kNoScore, kNan, 20});
  EXPECT_EQ(leaf.UpdateModel(), ERROR_CODE_SUCCESS);
  EXPECT_THAT(Scores(leaf), ElementsAre(15));
}

TEST_F(ComponentTest, ResultsReachTheHistory) {
  for (const AlgType type : {ALG_TYPE_GMM, ALG_TYPE_XVECTOR}) {
    StoreEnrolled(type, 0.7312F);
    StoreLearned(type, {0.7312F});
  }
  IAlgComponent& composite = InitComposite();
  thresholds_.begin()->second->DecreaseDelta(ThresholdManager::DELTA_TYPE_SECOND_CHANCE, 2, 1000);
  composite.Verify(Utterance());

  HistoryInfoMgr::ReleaseSelf(dir_.Path());
  const auto read = [&](AlgType type, const char* key) {
    return HistoryInfoMgr::GetInst(dir_.Path())->ReadAlgStr("PelmorZunInfo", type, key);
  };
  EXPECT_EQ(read(ALG_TYPE_GMM, "EnrollModelThreshold"), "13.00");
  EXPECT_EQ(read(ALG_TYPE_GMM, "LearnModelThreshold"), "28.00");
  EXPECT_EQ(read(ALG_TYPE_GMM, "ThresholdStrategyType"), "1");
  EXPECT_EQ(read(ALG_TYPE_GMM, "LearnModelScore"), "0.73");
  EXPECT_EQ(read(ALG_TYPE_GMM, "LearnCacheModelScore"), "N/A");
  EXPECT_EQ(read(ALG_TYPE_XVECTOR, "EnrollModelScore"), "0.73");
  EXPECT_EQ(read(ALG_TYPE_XVECTOR, "LearnModelScore"), "73.12");
}

// The learner records the cache's average as it came, and so does the leaf: a failed model's score
// is part of a statistic, which decides nothing. An empty cache has no average at all.
TEST_F(ComponentTest, TheCacheAverageReachesTheHistoryAsItCame) {
  StoreEnrolled(ALG_TYPE_XVECTOR, 0.5F);
  StoreLearned(ALG_TYPE_XVECTOR, {0.5F});
  IAlgComponent& leaf = InitLeaf(ALG_TYPE_XVECTOR);
  const std::pair<std::vector<float>, const char*> kCases[] = {
      {{kNoScore, 40.0F}, "-32747.50"}, {{}, "N/A"}, {{kNoScore}, "-65535.00"}, {{1, 2}, "1.50"}};
  for (const auto& [cache, recorded] : kCases) {
    xvector_->cache = cache;
    leaf.Verify(Utterance());
    HistoryInfoMgr::ReleaseSelf(dir_.Path());
    EXPECT_EQ(HistoryInfoMgr::GetInst(dir_.Path())
                  ->ReadAlgStr("PelmorZunInfo", ALG_TYPE_XVECTOR, "LearnCacheModelScore"),
              recorded);
  }
}

TEST_F(ComponentTest, ANewModelCountsOnceItIsSavedAndIsSavedOnce) {
  StoreEnrolled(ALG_TYPE_GMM, 1);
  IAlgComponent& leaf = InitLeaf(ALG_TYPE_GMM);
  EXPECT_EQ(leaf.Enroll({}), ERROR_CODE_FAILED);
  EXPECT_EQ(leaf.SaveModel(""), ERROR_CODE_NO_ENROLL_MODEL);

  Enroll(leaf, {10, 20});
  EXPECT_THAT(Scores(leaf), ElementsAre(1));
  EXPECT_EQ(leaf.SaveModel(""), ERROR_CODE_SUCCESS);
  EXPECT_THAT(Scores(leaf), ElementsAre(15));
  EXPECT_EQ(StoredVoice(ALG_TYPE_GMM), 15);
  EXPECT_EQ(leaf.SaveModel(""), ERROR_CODE_NO_ENROLL_MODEL);

  std::filesystem::remove_all(DirOf(dir_.Path(), ALG_TYPE_GMM, "enrolled"));
  Enroll(leaf, {40, 40});
  EXPECT_EQ(leaf.SaveModel(""), ERROR_CODE_FILE_ERROR);
  EXPECT_THAT(Scores(leaf), ElementsAre(15));
}

TEST_F(ComponentTest, AnAbandonedEnrolmentLeaksNothing) {
  InitComposite();
  for (IAlgComponent* component : std::initializer_list<IAlgComponent*>{gmm_.get(), &composite_}) {
    Enroll(*component, {90});
    EXPECT_EQ(component->SaveModel(""), ERROR_CODE_NO_ENROLL_MODEL);
    // A commit too early leaves the enrolment to be completed.
    Enroll(*component, {50});
    EXPECT_EQ(component->SaveModel(""), ERROR_CODE_SUCCESS);
    EXPECT_EQ(StoredVoice(ALG_TYPE_GMM), 70);

    // The latest whole model counts, and an utterance too many does not.
    Enroll(*component, {50, 50, 80, 80, 70});
    EXPECT_EQ(component->SaveModel(""), ERROR_CODE_SUCCESS);
    EXPECT_EQ(StoredVoice(ALG_TYPE_GMM), 80);

    Enroll(*component, {60, 60, 60});
    component->AbandonEnrollment();
    EXPECT_EQ(component->NewModelCount(), 0U);

    Enroll(*component, {10, 20});
    EXPECT_EQ(component->SaveModel(""), ERROR_CODE_SUCCESS);
    EXPECT_EQ(StoredVoice(ALG_TYPE_GMM), 15);
  }
}

TEST_F(ComponentTest, ACompositeCountsAnUtteranceForAllItsLeavesOrForNone) {
  StoreEnrolled(ALG_TYPE_GMM, 1);
  StoreEnrolled(ALG_TYPE_XVECTOR, 2);
  IAlgComponent& composite = InitComposite();
  // Two models a round. Whichever leaf refuses the second utterance, also the one that would have
  // completed the other leaf's model, the next one completes the round for both of them.
  const struct {
    ToyLeaf* refusing;
    int16_t first, refused, next;
    float model;
  } cases[] = {{xvector_.get(), 10, 20, 30, 20}, {gmm_.get(), 70, 80, 50, 60}};
  const Testing::LogCapture log;
  for (const auto& c : cases) {
    Enroll(composite, {c.first});
    c.refusing->RefuseNextUtterance();
    EXPECT_EQ(composite.Enroll(Utterance(c.refused)), ERROR_CODE_UNIFORMITY_FAILED);
    EXPECT_EQ(composite.SaveModel(""), ERROR_CODE_NO_ENROLL_MODEL) << c.refused;
    EXPECT_FALSE(composite.HasNewModel());
    Enroll(composite, {c.next});
    EXPECT_EQ(composite.SaveModel(""), ERROR_CODE_SUCCESS) << c.refused;
    EXPECT_THAT(Scores(composite), ElementsAre(c.model, c.model));
  }
  EXPECT_FALSE(log.Contains("models are of different enrolments"));

  // The last utterance of an enrolment ends it for neither leaf before the round is complete.
  PcmBufferList last = Utterance(90);
  last.front().isEnd = true;
  EXPECT_EQ(composite.Enroll(last), ERROR_CODE_SUCCESS);
  EXPECT_EQ(composite.SaveModel(""), ERROR_CODE_NO_ENROLL_MODEL);

  std::filesystem::remove_all(DirOf(dir_.Path(), ALG_TYPE_GMM, "enrolled"));
  Enroll(composite, {40});
  EXPECT_EQ(composite.SaveModel(""), ERROR_CODE_FAILED);
  EXPECT_THAT(Scores(composite), ElementsAre(60, 60));
}

TEST_F(ComponentTest, NothingLearnedOfThePreviousSpeakerSurvivesRemoveModel) {
  StoreLearned(ALG_TYPE_GMM, {50});
  StoreLearned(ALG_TYPE_XVECTOR, {60});
  IAlgComponent& composite = InitComposite();
  EXPECT_THAT(Scores(composite), ElementsAre(50, 60));

  Enroll(composite, {1, 1});
  ASSERT_EQ(composite.SaveModel(""), ERROR_CODE_SUCCESS);
  composite.RemoveModel();
  EXPECT_THAT(composite.GetVerificationInfo(), IsEmpty());
  EXPECT_THAT(Scores(composite), ElementsAre(1, 1));
}

TEST_F(ComponentTest, ACompositeReachesEveryChild) {
  IAlgComponent& composite = InitComposite();
  EXPECT_EQ(composite.GetZunId(), ZunId(dir_.Path()));

  composite.UpdateState(composite.GetZunId(), {}, {1, 2, 1});
  EXPECT_EQ(gmm_->CurrentState(), (ZunState{1, 2, 1}));
  EXPECT_EQ(xvector_->CurrentState(), (ZunState{1, 2, 1}));

  StoreLearned(ALG_TYPE_GMM, {50});
  StoreLearned(ALG_TYPE_XVECTOR, {60});
  EXPECT_EQ(composite.UpdateModel(), ERROR_CODE_SUCCESS);
  EXPECT_THAT(Scores(composite), ElementsAre(50, 60));

  composite.ClearVerificationInfo();
  EXPECT_THAT(composite.GetVerificationInfo(), IsEmpty());
}

}  // namespace
}  // namespace Tonmerk::Zun
