/*
 * Drives the GMM scorer through its factory-made interfaces: enrolling, verifying, learning,
 * removing models and recognising gender. The fixture gives a test its own model, data and secure
 * storage directories and a simulated trusted application. UseSafeZone moves model storage from
 * files into that application, and the parameterised tests run both ways. Expected models come
 * from Adapted, which repeats the training of a three-utterance batch outside the scorer, so they
 * can be compared exactly.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "algorithm/algorithm_factory.h"
#include "algorithm/gmm/feature_extract.h"
#include "algorithm/gmm/gender_recognition.h"
#include "algorithm/gmm/gmm_file.h"
#include "algorithm/gmm/gmm_implement.h"
#include "algorithm/gmm/gmm_model.h"
#include "backend/tee/i_zun_ca.h"
#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "config/threshold_manager.h"
#include "device/tee/tee_control.h"
#include "support/model_dir.h"
#include "support/voices.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;
using testing::IsEmpty;
using testing::SizeIs;
using Testing::Speak;

constexpr char kText[] = "TuvoTuvo";
constexpr int kOwner = 0;
constexpr int kOther = 2;
// Takes 0 to 2 go into the models, so verifying with take 9 uses speech they were not made from.
constexpr int kFreshTake = 9;

PcmBufferList Buffers(const std::vector<int16_t>& pcm, float energy = 0, float snr = 0) {
  // The struct takes snr before energy, the reverse of this function's parameters.
  PcmBufferInfo buffer{std::make_shared<int16_t[]>(pcm.size()), static_cast<uint32_t>(pcm.size()),
                       snr, energy};
  std::ranges::copy(pcm, buffer.pcm.get());
  return {buffer};
}

Testing::ConfigOverrides Learning(ScoreStrategyType strategy) {
  return {{"AutoLearnerConfig.Gmm.SupportTexts", R"(["Default"])"},
          {"AutoLearnerConfig.Gmm.ScoreStrategy", std::to_string(strategy)}};
}

const GmmInfo& InfoOf(const std::shared_ptr<IModel>& model) {
  // This throws for another kind of model or one without data. The pointer itself must not be
  // null, so check that first.
  return dynamic_cast<GmmModel&>(*model).gmmInfo.value();
}

// What a batch of takes 0 to 2 should make of `start`.
GmmInfo Adapted(const GmmInfo& start, int speaker) {
  std::vector<int16_t> speech;
  for (int take = 0; take < 3; ++take) {
    std::ranges::copy(FeatureExtract::KeepSpeech(Speak(speaker, 0, take)),
                      std::back_inserter(speech));
  }
  // Features are computed once over the joined takes, so mean, peak and normalisation span the
  // whole batch. Working take by take would give other numbers.
  return GmmImplement::TrainModel(start, FeatureExtract::ComputeFeatures(speech).value()).value();
}

class GmmScorer : public testing::Test {
 protected:
  GmmScorer() {
    std::filesystem::create_directories(data_.Path() + GHMM_ENROLL_MODEL_DIR);
    std::filesystem::create_directories(data_.Path() + GHMM_LEARN_MODEL_DIR);
  }
  ~GmmScorer() override {
    // Without UseSafeZone no session was opened. This body runs before tee_ is destroyed, so the
    // simulation still answers, and the session is closed ahead of its context.
    if (!config_.useSafeZone) return;
    ZunCaFactory::GetZunCa()->CloseContextSession();
    ZunCaFactory::GetZunCa()->FinalizeContext();
  }

  void UseSafeZone() {
    ASSERT_EQ(ZunCaFactory::GetZunCa()->InitializeContext(""), ERROR_CODE_SUCCESS);
    ASSERT_EQ(ZunCaFactory::GetZunCa()->OpenContextSession(), ERROR_CODE_SUCCESS);
    // This is set last, so a failed assertion above leaves the fixture in file mode. Call
    // UseSafeZone before Algorithm, Leaf, Model or Store, which read config_ as it is at that
    // moment.
    config_.useSafeZone = true;
  }

  std::string UbmPath() const { return models_.Path() + "zun_model_03.pb"; }
  GmmInfo Ubm() const { return GmmFile::Read(UbmPath()).value(); }

  std::shared_ptr<IAlgorithm> Algorithm() const {
    auto algorithm = AlgorithmFactory::CreateAlgorithm(ALG_TYPE_GMM);
    EXPECT_EQ(algorithm->Init(config_), ERROR_CODE_SUCCESS);
    return algorithm;
  }

  // Builds a new component with its own thresholds. A second one knows an enrolled model only from
  // storage, as after a restart.
  std::shared_ptr<IAlgComponent> Leaf() const {
    auto thresholds = std::make_shared<ThresholdManager>("thresholds");
    EXPECT_EQ(thresholds->Init(config_.modelDir, config_.dataDir, kText, ALG_TYPE_GMM),
              ERROR_CODE_SUCCESS);
    auto leaf = AlgorithmFactory::CreateAlgComponent(ALG_TYPE_GMM);
    EXPECT_EQ(leaf->Init({{{ALG_TYPE_GMM, kText}, thresholds}}, config_), ERROR_CODE_SUCCESS);
    return leaf;
  }

  std::shared_ptr<IModel> Model(const GmmInfo& info) const {
    auto model = AlgorithmFactory::CreateModel(ALG_TYPE_GMM, config_.useSafeZone);
    dynamic_cast<GmmModel&>(*model).gmmInfo = info;
    return model;
  }

  // Puts a model where the leaf and learning look for one of that kind.
  std::shared_ptr<IModel> Store(ModelType type, const GmmInfo& info) const {
    const bool enrolled = type == MODEL_TYPE_ENROLL;
    auto model = Model(info);
    model->name = enrolled ? ENROLL_MODEL_NAME : LEARN_MODEL_NAME;
    // Save("") goes by the model's directory and name, so both have to be set before it. The
    // directory depends on the storage mode as well as on the kind of model.
    model->directory = config_.useSafeZone ? (enrolled ? SEC_GHMM_ENROLL_DIR : SEC_GHMM_LEARN_DIR)
                                           : data_.Path() + (enrolled ? GHMM_ENROLL_MODEL_DIR
                                                                      : GHMM_LEARN_MODEL_DIR);
    EXPECT_EQ(model->Save(""), ERROR_CODE_SUCCESS);
    return model;
  }

  // Null unless a batch of takes 0 to 2 gives a model.
  static std::shared_ptr<IModel> Learn(IAlgorithm& algorithm, int speaker) {
    std::shared_ptr<IModel> model;
    for (int take = 0; take < 3; ++take) {
      const ErrorCode result = algorithm.Learn(Speak(speaker, 0, take), {}, model);
      // Learn answers with a failure until the batch gives a model: two failures and a success if
      // there is a model to start from, otherwise three failures.
      EXPECT_EQ(result, model ? ERROR_CODE_SUCCESS : ERROR_CODE_FAILED);
    }
    return model;
  }

  static bool Accepts(IAlgComponent& leaf, int speaker, float energy = 0, float snr = 0) {
    return leaf.Verify(Buffers(Speak(speaker, 0, kFreshTake), energy, snr)).accepted;
  }

  // The order of these members matters: tee_ and config_ take their paths from the directories
  // declared before them, which also outlive them.
  Testing::ModelDir models_;
  Testing::TempDir data_;
  Testing::TempDir secureStorage_;
  Sim::TeeControl tee_{secureStorage_.Path()};
  AlgorithmConfig config_{
      .text = kText, .modelDir = models_.Path(), .dataDir = data_.Path(), .enrollNum = 3};
};

class GmmScorerAnywhere : public GmmScorer, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) UseSafeZone();
  }
};

INSTANTIATE_TEST_SUITE_P(, GmmScorerAnywhere, testing::Bool(), [](const auto& run) {
  return run.param ? "InTrustedApplication" : "InFiles";
});

TEST_P(GmmScorerAnywhere, AcceptsTheOwnerAloneAlsoAfterARestart) {
  const auto first = Leaf();
  EXPECT_FALSE(Accepts(*first, kOwner));
  for (int take = 0; take < 3; ++take) {
    ASSERT_EQ(first->Enroll(Buffers(Speak(kOwner, 0, take))), ERROR_CODE_SUCCESS);
  }
  ASSERT_EQ(first->SaveModel(""), ERROR_CODE_SUCCESS);
  EXPECT_EQ(std::filesystem::exists(data_.Path() + GHMM_ENROLL_MODEL_DIR + ENROLL_MODEL_NAME),
            !config_.useSafeZone);

  // The second leaf took no part in enrolling, so it can accept the owner only through the saved
  // model.
  for (const auto& leaf : {first, Leaf()}) {
    for (int speaker = 0; speaker < 5; ++speaker) {
      EXPECT_EQ(Accepts(*leaf, speaker), speaker == kOwner) << speaker;
    }
    EXPECT_FALSE(leaf->Verify(Buffers(std::vector<int16_t>(16000))).accepted);
    EXPECT_THAT(leaf->GetVerificationInfo(), IsEmpty());
    EXPECT_FALSE(leaf->Verify({}).accepted);
  }
}

TEST_P(GmmScorerAnywhere, LearnsFromTheLearnedModelOrElseTheEnrolledOne) {
  models_.Override(Learning(SCORE_STRATEGY_LEARN_MODEL));
  const auto algorithm = Algorithm();
  EXPECT_EQ(Learn(*algorithm, kOwner), nullptr);

  // In the first round only the enrolled model is stored; in the second both are, and the learned
  // one has to win. Speakers 4 and 6 give different starting points, so the exact comparison tells
  // which was used.
  for (const auto& [type, speaker] : {std::pair{MODEL_TYPE_ENROLL, 4}, {MODEL_TYPE_LEARN, 6}}) {
    const GmmInfo stored = Adapted(Ubm(), speaker);
    Store(type, stored);
    const auto model = Learn(*algorithm, kOwner);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->isInTa, config_.useSafeZone);
    EXPECT_TRUE(InfoOf(model) == Adapted(stored, kOwner)) << type;
  }
}

TEST_P(GmmScorerAnywhere, NearFieldSpeechIsTheLearnedModelsToJudge) {
  // Two speakers, so that a verdict shows which model gave it.
  Store(MODEL_TYPE_ENROLL, Adapted(Ubm(), kOwner));
  const auto history = HistoryInfoMgr::GetInst(data_.Path());
  history->WriteEnergy(AVG_ENERGY_PREFIX, 54);
  models_.Override(Learning(SCORE_STRATEGY_LEARN_MODEL));
  const auto leaf = Leaf();
  EXPECT_TRUE(Accepts(*leaf, kOwner, 50, 12)) << "nothing is learned yet";

  Store(MODEL_TYPE_LEARN, Adapted(Ubm(), kOther));
  leaf->UpdateModel();
  // Against a usual energy of 54, energy 50 with snr 12 is near, but energy 49 or snr 10 is not,
  // nor is anything here with a usual energy of 0. Near speech goes to the learned model, which
  // accepts kOther and rejects kOwner; otherwise the enrolled model judges and the verdicts swap.
  const struct {
    float usualEnergy, energy, snr;
    bool near;
  } kCases[] = {{54, 50, 12, true}, {54, 49, 12, false}, {54, 50, 10, false}, {0, 50, 12, false}};
  for (const auto& [usualEnergy, energy, snr, near] : kCases) {
    history->WriteEnergy(AVG_ENERGY_PREFIX, usualEnergy);
    EXPECT_EQ(Accepts(*leaf, kOwner, energy, snr), !near) << energy << " " << snr;
    EXPECT_EQ(Accepts(*leaf, kOther, energy, snr), near) << energy << " " << snr;
  }

  models_.Override(Learning(SCORE_STRATEGY_SEPARATE));
  const auto either = Leaf();
  // With this strategy the approval of either model is enough, so both speakers pass and a third
  // does not.
  EXPECT_TRUE(Accepts(*either, kOwner));
  EXPECT_TRUE(Accepts(*either, kOther));
  EXPECT_FALSE(Accepts(*either, 4));
}

TEST_F(GmmScorer, ABatchHoldsJustItsOwnUsableUtterances) {
  const auto algorithm = Algorithm();
  std::shared_ptr<IModel> model;
  const auto enroll = [&](const std::vector<int16_t>& pcm) {
    // Although isEnd is true for each utterance, a batch is complete only with its third usable
    // one.
    return algorithm->Enroll(pcm, /*isEnd=*/true, {}, model);
  };
  // A batch that is abandoned, and one that fails at its end.
  EXPECT_EQ(enroll(Speak(kOther, 0, 0)), ERROR_CODE_SUCCESS);
  algorithm->ResetBatch();
  std::filesystem::rename(UbmPath(), UbmPath() + ".away");
  // The first two utterances are only collected. The third starts the training, which needs the
  // background that was moved away, and the batch must then be dropped.
  for (const ErrorCode expected : {ERROR_CODE_SUCCESS, ERROR_CODE_SUCCESS, ERROR_CODE_FAILED}) {
    EXPECT_EQ(enroll(Speak(kOther, 0, 1)), expected);
  }
  std::filesystem::rename(UbmPath() + ".away", UbmPath());

  // Empty and silent input is refused without taking a place in the batch, so the owner's three
  // takes still complete it. Anything left over from kOther would change the result.
  for (int take = 0; take < 3; ++take) {
    EXPECT_EQ(enroll({}), ERROR_CODE_FAILED);
    EXPECT_EQ(enroll(std::vector<int16_t>(16000)), ERROR_CODE_FAILED);
    ASSERT_EQ(model, nullptr);
    EXPECT_EQ(enroll(Speak(kOwner, 0, take)), ERROR_CODE_SUCCESS);
  }
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(InfoOf(model) == Adapted(Ubm(), kOwner));
}

TEST_F(GmmScorer, WhatDoesNotFitGivesNoModelAndNoScore) {
  const std::vector<int16_t> pcm = Speak(kOwner, 0, 0);
  const GmmInfo misfit{1, 1, {0}, {1}, {0}, {1}};
  const auto good = Model(Ubm());
  // Init is given this count, so it has to be set before Algorithm is called. One utterance then
  // makes a batch.
  config_.enrollNum = 1;
  const auto algorithm = Algorithm();
  // The bad entries are a model of another shape, one without data and a null pointer. One result
  // for three models shows that scoring ends at the bad one instead of skipping it.
  for (const auto& bad : {Model(misfit), AlgorithmFactory::CreateModel(ALG_TYPE_GMM, false), {}}) {
    EXPECT_THAT(algorithm->Verify(pcm, {}, {good, bad, good}), SizeIs(1));
  }

  std::shared_ptr<IModel> model;
  // The misfit model does match the misfit background, but neither fits speech with 32 values a
  // frame.
  for (const std::string& ubm : {GmmFile::Encode(misfit), std::string("damaged")}) {
    Testing::WriteFile(UbmPath(), ubm);
    EXPECT_THAT(algorithm->Verify(pcm, {}, {good, Model(misfit)}), IsEmpty());
    EXPECT_EQ(algorithm->Enroll(pcm, true, {}, model), ERROR_CODE_FAILED);
  }

  models_.Override({{"ModelConfig.Gmm", "[]"}});
  const auto unconfigured = AlgorithmFactory::CreateAlgorithm(ALG_TYPE_GMM);
  EXPECT_EQ(unconfigured->Init(config_), ERROR_CODE_CONFIG_INVALID);
  EXPECT_EQ(unconfigured->Enroll(pcm, true, {}, model), ERROR_CODE_FAILED);
  EXPECT_EQ(model, nullptr);
}

TEST_F(GmmScorer, TheTrustedApplicationScoresAsWeDoOrNotAtAll) {
  UseSafeZone();
  const auto algorithm = Algorithm();
  const GmmInfo voice = Adapted(Ubm(), kOwner);
  const auto stored = Store(MODEL_TYPE_ENROLL, voice);
  const std::vector<int16_t> pcm = Speak(kOwner, 0, kFreshTake);

  // The model without a name is scored here.
  const VerificationList results = algorithm->Verify(pcm, {}, {stored, Model(voice)});
  ASSERT_THAT(results, SizeIs(2));
  EXPECT_NEAR(results[0].score, results[1].score, 1e-4);
  // One call for two results: the stored model was scored in the trusted application and the
  // nameless one in this process.
  EXPECT_EQ(tee_.Count(Sim::TeeCall::kScore), 1);

  // This longer utterance gets no score at all; there is no falling back to scoring the stored
  // model in this process.
  EXPECT_THAT(algorithm->Verify(Speak(kOwner, 0, 0, 80000), {}, {stored}), IsEmpty());
  tee_.Fail(Sim::TeeCall::kCommand);
  EXPECT_THAT(algorithm->Verify(pcm, {}, {stored}), IsEmpty());
  EXPECT_EQ(stored->Save(""), ERROR_CODE_FAILED);
  EXPECT_EQ(stored->Load(""), ERROR_CODE_FAILED);
}

TEST_F(GmmScorer, RemovesJustTheLearnedModelFromTheTrustedApplication) {
  UseSafeZone();
  const auto algorithm = Algorithm();
  Store(MODEL_TYPE_ENROLL, Ubm());
  Store(MODEL_TYPE_LEARN, Ubm());
  EXPECT_THAT(algorithm->GetTADirFiles(SEC_GHMM_LEARN_DIR), SizeIs(1));
  // The first removal fails and the second gets through, so a failure is reported and the call can
  // be repeated.
  tee_.FailNth(Sim::TeeCall::kRemove, 1);
  EXPECT_FALSE(algorithm->RemoveModel());
  EXPECT_TRUE(algorithm->RemoveModel());
  EXPECT_THAT(algorithm->GetTADirFiles(SEC_GHMM_LEARN_DIR), IsEmpty());
  EXPECT_TRUE(algorithm->CheckTAFileExist(std::string(SEC_GHMM_ENROLL_DIR) + ENROLL_MODEL_NAME));

  // An item that is not found counts as removed. A failing command leaves open whether the model
  // is still there, so it counts as a failure.
  tee_.Fail(Sim::TeeCall::kRemove, TEEC_ERROR_ITEM_NOT_FOUND);
  EXPECT_TRUE(algorithm->RemoveModel()) << "there was nothing to remove";
  tee_.Fail(Sim::TeeCall::kCommand);
  EXPECT_FALSE(algorithm->RemoveModel()) << "there is no telling";
}

TEST_F(GmmScorer, RecognisesGenderAndRecordsIt) {
  models_.Override({{"ModelConfig.Gmm[0].GenderRecognitionThreshold", "0.5"}});
  GenderRecognition recognition;
  ASSERT_EQ(recognition.Init(models_.Path(), data_.Path(), kText), ERROR_CODE_SUCCESS);
  const auto history = HistoryInfoMgr::GetInst(data_.Path());
  for (int speaker = 0; speaker < 6; ++speaker) {
    const bool female = Testing::IsFemaleSpeaker(speaker);
    EXPECT_EQ(recognition.RecognizeGender(Speak(speaker, 0, 0)),
              female ? GENDER_TYPE_FEMALE : GENDER_TYPE_MALE);
    EXPECT_EQ(history->ReadStr(PELMOR_ZUN_INFO, GENDER_RESULT), female ? "1" : "0");
    EXPECT_EQ(std::stof(history->ReadStr(PELMOR_ZUN_INFO, GENDER_SCORE)) > 0.5, female);
    EXPECT_EQ(history->ReadStr(PELMOR_ZUN_INFO, GENDER_THRESHOLD), "0.50");
  }
}

TEST_F(GmmScorer, GenderIsMaleAndUnrecordedAfterAFailure) {
  // Male is also the answer after a failure, so only a woman's voice can show that no recognition
  // took place.
  const std::vector<int16_t> woman = Speak(1, 0, 0);
  const std::string femalePath = models_.Path() + "zun_model_09.pb";
  const std::string femaleModel = Testing::ReadFile(femalePath);
  GenderRecognition recognition;
  ASSERT_EQ(recognition.Init(models_.Path(), data_.Path(), kText), ERROR_CODE_SUCCESS);

  EXPECT_EQ(recognition.RecognizeGender(std::vector<int16_t>(16000)), GENDER_TYPE_MALE);
  // This model can be decoded, but it has one dimension where the speech features have 32.
  Testing::WriteFile(femalePath, GmmFile::Encode({1, 1, {0}, {1}, {0}, {1}}));
  EXPECT_EQ(recognition.RecognizeGender(woman), GENDER_TYPE_MALE);
  std::filesystem::remove(femalePath);
  EXPECT_EQ(recognition.RecognizeGender(woman), GENDER_TYPE_MALE);
  // The file is put back first, so that the last failure comes from Release and not from the
  // missing model.
  Testing::WriteFile(femalePath, femaleModel);
  recognition.Release();
  EXPECT_EQ(recognition.RecognizeGender(woman), GENDER_TYPE_MALE);
  EXPECT_EQ(HistoryInfoMgr::GetInst(data_.Path())->ReadStr(PELMOR_ZUN_INFO, GENDER_RESULT),
            NOT_MEASURED);
}

}  // namespace
}  // namespace Tonmerk::Zun
