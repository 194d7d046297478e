/*
 * Runs the x-vector algorithm against a simulated NPU and a simulated trusted application, from
 * batched enrolment through scoring to the counters left in the history. The fixture cases change
 * the shared configuration, model files or history and then build an algorithm from them.
 * Reference values come from embeddings of the same network, or from vectors built to have a known
 * cosine with the probe, so that a score can be worked out by hand. The last two cases call the
 * settings functions alone.
 */
#include <cmath>
#include <filesystem>

#include "embedding/pipeline/embedding_scorer.h"
#include "embedding/pipeline/kaldi_model_files.h"
#include "embedding/xvector/npu_statistics.h"
#include "embedding/xvector/pipeline_settings.h"
#include "platform/device_path.h"
#include "support/log_capture.h"
#include "xvector_fixture.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;
using Sim::NpuCall;
using Sim::TeeCall;
using testing::ElementsAre;
using testing::FloatNear;
using testing::IsEmpty;
using testing::Key;
using testing::Optional;
using testing::Pointwise;
using testing::SizeIs;
using Testing::Speak;

class XvectorAlgorithmTest : public XvectorFixture {
 protected:
  // The model must not be null, and one of another kind makes the reference cast throw
  // std::bad_cast. The result refers into the model and is good for as long as the model lives.
  static const std::vector<float>& ValuesOf(const std::shared_ptr<IModel>& model) {
    return dynamic_cast<XvectorModel&>(*model).embedding;
  }

  static std::vector<float> ScoresOf(const VerificationList& results) {
    std::vector<float> scores;
    for (const VerificationInfo& result : results) scores.push_back(result.score);
    return scores;
  }

  // Averages the owner's embeddings apart from the algorithm's own batch. Values are divided
  // before they are added, so three takes contribute a third each. An embedding shorter than 280
  // values makes at() throw.
  static std::vector<float> MeanOf(IAlgorithm& algorithm, std::initializer_list<int> takes) {
    std::vector<float> mean(280);
    for (const int take : takes) {
      const std::vector<float> values = Embed(algorithm, Speak(kOwner, 0, take)).xvector;
      for (size_t i = 0; i < mean.size(); ++i) mean[i] += values.at(i) / takes.size();
    }
    return mean;
  }

  std::string PldaPath() const { return models_.Path() + "ivector/zun_model_05.pb"; }
};

// The batch is full at three accepted utterances, and takes 0, 1 and 2 arrive through Enroll,
// Learn and EnrollFeature, so all three calls must feed the same batch.
TEST_F(XvectorAlgorithmTest, AModelIsTheMeanOfItsOwnBatch) {
  const auto algorithm = Algorithm();
  std::shared_ptr<IModel> model;
  const auto enroll = [&](int speaker, int take, bool isEnd = false) {
    return algorithm->Enroll(Speak(speaker, 0, take), isEnd, {}, model);
  };
  // Were this utterance to survive the reset, it would be the first of three: the model would be
  // ready after take 1, with the wrong voice in its mean.
  ASSERT_EQ(enroll(kOther, 0), ERROR_CODE_SUCCESS);
  algorithm->ResetBatch();

  ASSERT_EQ(enroll(kOwner, 0), ERROR_CODE_SUCCESS);
  npu_.SpoilOutput(NAN);
  EXPECT_EQ(enroll(kOther, 1), ERROR_CODE_FAILED);
  npu_.Heal();
  EXPECT_EQ(algorithm->EnrollFeature(XvectorFeature(), model), ERROR_CODE_FAILED);
  ASSERT_EQ(algorithm->Learn(Speak(kOwner, 0, 1), {}, model), ERROR_CODE_SUCCESS);
  // Two utterances have been accepted and two refused. Had the refusals counted, the batch would
  // be full and the model set.
  EXPECT_EQ(model, nullptr);
  ASSERT_EQ(algorithm->EnrollFeature(Embed(*algorithm, Speak(kOwner, 0, 2)), model),
            ERROR_CODE_SUCCESS);
  ASSERT_NE(model, nullptr);
  EXPECT_THAT(ValuesOf(model), Pointwise(FloatNear(1e-4), MeanOf(*algorithm, {0, 1, 2})));

  ASSERT_EQ(enroll(kOwner, 3), ERROR_CODE_SUCCESS);
  ASSERT_EQ(enroll(kOwner, 4, /*isEnd=*/true), ERROR_CODE_SUCCESS);
  EXPECT_THAT(ValuesOf(model), Pointwise(FloatNear(1e-4), MeanOf(*algorithm, {3, 4})));

  // A batch that has outgrown a lowered count ends with its next utterance.
  for (const int take : {5, 6}) ASSERT_EQ(enroll(kOwner, take), ERROR_CODE_SUCCESS);
  // Two utterances are waiting when the count drops to one, so the next makes three. A batch that
  // waited for exactly the configured count would not end here.
  config_.enrollNum = 1;
  algorithm->UpdateConfig(config_);
  ASSERT_EQ(enroll(kOwner, 7), ERROR_CODE_SUCCESS);
  EXPECT_THAT(ValuesOf(model), Pointwise(FloatNear(1e-4), MeanOf(*algorithm, {5, 6, 7})));
}

// Three runs with the same voices and the same limit of 0.99: PLDA lets the second voice in,
// cosine refuses it, and cosine during a re-enrolment lets it in again.
TEST_F(XvectorAlgorithmTest, OnlyAFirstEnrolmentByCosineMustSoundLikeOneSpeaker) {
  const auto secondVoice = [&] {
    const auto algorithm = Algorithm();
    std::shared_ptr<IModel> model;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(algorithm->Enroll(probe_, false, {}, model), 0);
    const ErrorCode result = algorithm->Enroll(Speak(kOther, 0, 0), false, {}, model);
    EXPECT_EQ(model != nullptr, result == ERROR_CODE_SUCCESS);
    return result;
  };
  SetModelKey("DistinguishThres", "0.99");
  EXPECT_EQ(secondVoice(), ERROR_CODE_SUCCESS);
  UseCosine();
  EXPECT_EQ(secondVoice(), ERROR_CODE_UNIFORMITY_FAILED);
  history_->WriteInt(SERVICE_STATE, SERVICE_STATE_REENROLL);
  EXPECT_EQ(secondVoice(), ERROR_CODE_SUCCESS);
}

TEST_F(XvectorAlgorithmTest, PldaIsToldHowManyUtterancesAreBehindEachModel) {
  UseLearning(SCORE_STRATEGY_MAX);
  const auto algorithm = Algorithm();
  const XvectorFeature test = Embed(*algorithm, probe_);
  const std::vector<float> voice = MeanOf(*algorithm, {0});
  const EmbeddingScorer scorer({}, LoadPldaModel(PldaPath(), 280, 0.1F));

  // A row holds the model name, the learnings in the history and the expected utterance count. For
  // LEARN_MODEL_NAME the 11 equals 3 + 2 * 4 and the 203 equals 3 + 2 * 100, so 250 learnings
  // weigh no more than 100 would, and a negative number ends at the same 203.
  const std::tuple<const char*, int32_t, uint32_t> cases[] = {{ENROLL_MODEL_NAME, 4, 3},
                                                              {"17.pb", 4, 2},
                                                              {LEARN_MODEL_NAME, 4, 11},
                                                              {LEARN_MODEL_NAME, 250, 203},
                                                              {LEARN_MODEL_NAME, -1, 203}};
  for (const auto& [name, learnings, count] : cases) {
    history_->WriteInt(LEARN_MODEL_NAME, learnings);
    // The reference score is computed with the count given outright, and is compared without a
    // tolerance, so a count that is off by one shows.
    const float expected = scorer.Score(*scorer.PrepareTest(test.xvector), voice, count).value();
    EXPECT_THAT(ScoresOf(algorithm->VerifyFeature(test, {Model(name, voice)})),
                ElementsAre(expected))
        << name << " " << learnings;
  }
}

// The two HIGH_ASR models are blended into an extra result behind the three plain ones. The cache
// model takes no part in it, although it scores best.
TEST_F(XvectorAlgorithmTest, AWeightedModelLeansToTheModelsThatScoredBetter) {
  UseCosine();
  SetModelKey("ModelWeightAdpt", "1");
  const auto algorithm = Algorithm();
  const auto model = [&](LearnModelType type, std::vector<float> values) {
    auto made = Model("17.pb", std::move(values));
    made->modelType = type;
    return made;
  };
  const ModelList models = {model(LEARN_MODEL_TYPE_HIGH_ASR, ModelScoring(0.6F)),
                            model(LEARN_MODEL_TYPE_CACHE, ModelScoring(0.9F)),
                            model(LEARN_MODEL_TYPE_HIGH_ASR, ModelScoring(0, -1))};
  const VerificationList results = algorithm->Verify(probe_, {}, models);
  ASSERT_THAT(results, SizeIs(4));
  // Taking the probe as the first axis, the two models are (0.6, 0.8) and (0, -1). A score s
  // weighs ((1 + s) / 2)^4, which gives 0.6 the weight 0.4096 and 0 the weight 0.0625. The blend
  // is about (0.246, 0.265) and scores about 0.68, more than either model.
  EXPECT_EQ(results[3].modelType, LEARN_MODEL_TYPE_HIGH_ASR_WEIGHTED);
  // The weights are 0.8 and 0.5 to the fourth power.
  EXPECT_NEAR(results[3].score, 0.4096 * 0.6 / std::hypot(0.4096 * 0.6, 0.4096 * 0.8 - 0.0625),
              1e-4);

  // Two values cannot be compared with an embedding of 280, yet the model keeps its place in the
  // results, marked kNoScore.
  const ModelList withUnscorable = {models[0], model(LEARN_MODEL_TYPE_HIGH_ALG, {1, 2})};
  EXPECT_THAT(ScoresOf(algorithm->Verify(probe_, {}, withUnscorable)),
              ElementsAre(FloatNear(0.6, 1e-4), kNoScore));
}

// The local algorithm supplies the expected scores and is built before useSafeZone is switched on.
// Of the other two, one is asked for a slot and answers per user, the other is given models and
// answers in their order.
TEST_F(XvectorAlgorithmTest, UsersAndSpeakersScoreInTheTrustedApplicationAsTheyDoHere) {
  const auto local = Algorithm();
  const XvectorFeature test = Embed(*local, probe_);
  const std::vector<float> owner = MeanOf(*local, {0});
  const std::vector<float> other = Embed(*local, Speak(kOther, 0, 0)).xvector;
  const std::vector<float> expected = ScoresOf(local->VerifyFeature(
      test, {Model(ENROLL_MODEL_NAME, owner), Model(ENROLL_MODEL_NAME, other)}));
  const auto store = [&](const char* name, const std::vector<float>& values, int32_t user) {
    auto model = Model(name, values);
    model->userIndex = user;
    model->textIndex = 1;
    // Fifteen characters and a one-digit user number make an id of sixteen, so users beyond 9
    // would not fit.
    model->modelId = "sixteen-byte-id" + std::to_string(user);
    EXPECT_EQ(model->Save(""), ERROR_CODE_SUCCESS);
    return model;
  };
  config_.useSafeZone = true;

  config_.algType = ALG_TYPE_RVECTOR;
  const auto users = Algorithm();
  store(ENROLL_MODEL_NAME, owner, 3);
  store("17.pb", other, 3);
  store(ENROLL_MODEL_NAME, other, 7);
  // A slot that nobody enrolled is scored, and holds nobody.
  EXPECT_THAT(users->VerifyFeatureInTa(test, 0), Optional(IsEmpty()));
  auto byUser = users->VerifyFeatureInTa(test, 1).value();
  ASSERT_THAT(byUser, ElementsAre(Key(3), Key(7)));
  EXPECT_THAT(ScoresOf(byUser[3]), Pointwise(FloatNear(1e-3), expected));
  EXPECT_EQ(byUser[3][0].modelName, ENROLL_MODEL_NAME);
  // The model was saved as 17.pb, so the name in the result tells its kind and not its file.
  EXPECT_EQ(byUser[3][1].modelName, LEARN_MODEL_NAME);
  for (const int32_t slot : {-1, 3}) EXPECT_EQ(users->VerifyFeatureInTa(test, slot), std::nullopt);

  config_.algType = ALG_TYPE_RVECTOR_MS;
  const auto speakers = Algorithm();
  // User 2 stands before user 1, so the results match only if they follow this list and not the
  // user numbers. The model that was not saved gets kNoAverage without shifting the others.
  const ModelList models = {store(ENROLL_MODEL_NAME, owner, 2), store(ENROLL_MODEL_NAME, other, 1),
                            Model("never saved", owner)};
  const int commands = tee_.Count(TeeCall::kScore);
  const VerificationList results = speakers->Verify(probe_, {}, models);
  ASSERT_THAT(ScoresOf(results),
              ElementsAre(FloatNear(expected[0], 1e-3), FloatNear(expected[1], 1e-3), kNoAverage));
  EXPECT_EQ(results[0].modelId, "sixteen-byte-id2");
  EXPECT_EQ(tee_.Count(TeeCall::kScore), commands + 1);

  // After a failed command the query by slot has no answer at all, while the query by list still
  // returns one entry per model.
  tee_.Fail(TeeCall::kScore);
  EXPECT_EQ(users->VerifyFeatureInTa(test, 1), std::nullopt);
  EXPECT_THAT(ScoresOf(speakers->Verify(probe_, {}, models)), testing::Each(kNoAverage));
}

TEST_F(XvectorAlgorithmTest, AUselessPldaModelFailsInitInEitherStore) {
  const auto expectRefusal = [&](const char* complaint) {
    for (const bool inTa : {false, true}) {
      SCOPED_TRACE(testing::Message() << complaint << " " << inTa);
      const Testing::LogCapture log(Platform::LogLevel::kError);
      config_.useSafeZone = inTa;
      const auto algorithm = AlgorithmFactory::CreateAlgorithm(ALG_TYPE_XVECTOR);
      EXPECT_EQ(algorithm->Init(config_), ERROR_CODE_FAILED);
      EXPECT_TRUE(log.Contains(complaint));
      EXPECT_THAT(algorithm->Verify(probe_, {}, {Model("a", {1})}), IsEmpty());
    }
  };
  // The PLDA model has 280 dimensions. The right value must be back before the file is damaged, or
  // the dimension could be what Init complains about.
  SetModelKey("LdaDimension", "279");
  expectRefusal("dimension");
  SetModelKey("LdaDimension", "280");
  Testing::WriteFile(PldaPath(), "damaged");
  expectRefusal("Plda model file is unreadable or damaged");
  std::filesystem::remove(PldaPath());
  expectRefusal("Plda model file is not existed");
}

TEST_F(XvectorAlgorithmTest, AFeatureIsScoredByCosineInTheTrustedApplicationWithoutAPldaModel) {
  config_.useSafeZone = true;
  UseCosine();
  // Under PLDA a missing file makes Init fail, as the case above shows. With cosine scoring Init
  // has to succeed without it.
  std::filesystem::remove(PldaPath());
  const auto model = Model(ENROLL_MODEL_NAME, ModelScoring(0.5F));
  ASSERT_EQ(model->Save(std::string(SEC_IV_ENROLL_DIR) + ENROLL_MODEL_NAME), ERROR_CODE_SUCCESS);
  const auto algorithm = Algorithm();
  EXPECT_THAT(ScoresOf(algorithm->VerifyFeature(Embed(*algorithm, probe_), {model})),
              ElementsAre(FloatNear(0.5, 1e-4)));
}

TEST_F(XvectorAlgorithmTest, NoModelIsGivenAWeightedSlotOrOneBeyondTheReply) {
  config_.useSafeZone = true;
  UseCosine();
  UseLearning(SCORE_STRATEGY_NSS);
  const std::string enrolment = std::string(SEC_IV_ENROLL_DIR) + ENROLL_MODEL_NAME;
  const auto model = Model("", ModelScoring(0.5F));
  ASSERT_EQ(model->Save(enrolment), ERROR_CODE_SUCCESS);
  ASSERT_EQ(model->Save("tpl/high_alg/17.pb"), ERROR_CODE_SUCCESS);
  // One enrolment and 51 mentions of a second file make 52 entries, one more than the reply has
  // room for. They hold the same vector, so a score is 0.5 wherever it appears and its position is
  // what counts.
  std::string list = enrolment;
  for (int i = 0; i < 51; ++i) list += "#tpl/high_alg/17.pb";
  ASSERT_EQ(model->Load(list), ERROR_CODE_SUCCESS);

  std::vector<float> expected(51, 0.5F);
  expected.push_back(kNoScore);
  const auto verify = [&] {
    return ScoresOf(Algorithm()->Verify(probe_, {}, ModelList(52, model)));
  };
  EXPECT_THAT(verify(), Pointwise(FloatNear(1e-4), expected));

  SetModelKey("ModelWeightAdpt", "1");
  // Weighting takes places 49 and 50 of the reply, so models 49 to 51 go without a score. The two
  // weighted results follow: 0.5 for high_alg, since a blend of equal vectors keeps their
  // direction, and none for the type without models.
  expected.resize(49);
  expected.insert(expected.end(), {kNoScore, kNoScore, kNoScore, 0.5F, kNoScore});
  EXPECT_THAT(verify(), Pointwise(FloatNear(1e-4), expected));

  // Under PLDA the trusted application never hears of the weighting, and fills every slot.
  SetModelKey("IVectorScoreAlgType", "0");
  const std::vector<float> byPlda = verify();
  ASSERT_THAT(byPlda, SizeIs(54));
  // Places 49 and 50 hold plain model scores in this reply. Read as weighted results, they would
  // turn up in the last two entries.
  EXPECT_TRUE(IsScore(byPlda[48]));
  EXPECT_THAT(std::vector(byPlda.begin() + 49, byPlda.end()), testing::Each(kNoScore));
}

TEST_F(XvectorAlgorithmTest, TheHistoryCountsHowTheNetworkFared) {
  SetModelKey("NpuComputeAsyn", "true");
  // The first limit applies to verification and the second to enrolment, so a stalled run is given
  // up after 1 ms in one state while a healthy run has a minute in the other.
  SetModelKey("NpuTimeOut", "[1, 60000, 60000]");
  auto algorithm = Algorithm();
  const auto verify = [&](ServiceState state) {
    history_->WriteInt(SERVICE_STATE, state);
    return algorithm->Verify(probe_, {}, {Model("a", std::vector<float>(280, 1))});
  };
  const auto counts = [&] {
    return Statistic(NPU_SYNC_NORMAL_TIMES) + " " + Statistic(NPU_NORMAL_TIMES) + " " +
           Statistic(NPU_SYNC_ERROR_TIMES) + " " + Statistic(NPU_ERROR_TIMES) + " " +
           Statistic(NPU_SYNC_RET);
  };
  EXPECT_THAT(verify(SERVICE_STATE_ENROLL), SizeIs(1));
  EXPECT_EQ(counts(), "2 2 N/A N/A 0");  // The load and the run.
  EXPECT_EQ(Statistic(NPU_COMPUTE_RESULT), "0");

  npu_.Fail(NpuCall::kRun, -7);
  EXPECT_THAT(verify(SERVICE_STATE_ENROLL), IsEmpty());
  // A failed run raises the total of errors and leaves its code, but the synchronous error count
  // stays unwritten and so reads N/A, not 0.
  EXPECT_EQ(counts(), "2 2 N/A 1 -7");
  EXPECT_EQ(Statistic(NPU_COMPUTE_RESULT), "1");
  npu_.Heal();

  WriteNpuComputeResultInfo(*history_, {1500, 0, Speech::Utils::NNET_COMPUTE_STATUS_TIMEOUT});
  EXPECT_EQ(counts(), "2 2 1 2 0");
  EXPECT_EQ(Statistic(NPU_SYNC_RUN_TIME_OUT), "1500");

  // The abandoned run reports while the configuration is being replaced, and outlives its owner.
  npu_.Stall(NpuCall::kRun);
  EXPECT_THAT(verify(SERVICE_STATE_VERIFY), IsEmpty());
  EXPECT_EQ(Statistic(NPU_COMPUTE_RESULT), "4");
  npu_.Heal();
  // The many replacements give the released run a chance to report in the middle of one. The wait
  // at the end is over once the run has let go of its NPU objects.
  for (int i = 0; i < 1000; ++i) algorithm->UpdateConfig(config_);
  algorithm.reset();
  npu_.WaitUntilNoLiveObjects();
}

TEST(PipelineSettings, TimeOutsFollowTheServiceState) {
  const auto timeOuts = [](std::vector<int32_t> run, std::vector<int32_t> load, int32_t state) {
    XvectorModelConfig config;
    config.npuTimeOut = std::move(run);
    config.npuLoadTimeOut = std::move(load);
    const KaldiComputeVectorOpts opts = GetKaldiComputeOpts(config, state, {});
    return std::pair(opts.runTimeoutMs, opts.loadTimeoutMs);
  };
  // The service state is the index into a list, which must have exactly three entries. Lists of
  // none, two or four are passed over for the defaults, and so are complete lists when the state
  // is outside 0 to 2.
  EXPECT_EQ(timeOuts({1, 2, 3}, {4, 5, 6}, SERVICE_STATE_ENROLL), std::pair(2, 5));
  EXPECT_EQ(timeOuts({}, {}, SERVICE_STATE_VERIFY), std::pair(400, 1000));
  EXPECT_EQ(timeOuts({1, 2}, {4, 5, 6, 7}, SERVICE_STATE_REENROLL), std::pair(400, 3000));
  for (const int32_t state : {-1, 3}) {
    EXPECT_EQ(timeOuts({1, 2, 3}, {4, 5, 6}, state), std::pair(400, 1000));
  }
}

TEST(PipelineSettings, TheNetworkOfTheModelDirectoryComesBeforeTheDevices) {
  const Testing::TempDir dir;
  const auto found = [&] { return InitKaldiConfig({.modelDir = dir.Path()}, {}).nnetModelPath; };
  EXPECT_EQ(found(), Platform::DevicePath(IVECTOR_DM_VENDOR_FILE));
  // Empty files are enough, so existence decides and not content. Ivector.dm is still there when
  // zun_model_07.pb is added, which shows that the latter wins.
  for (const char* name : {"ivector/Ivector.dm", "ivector/zun_model_07.pb"}) {
    Testing::WriteFile(dir / name, "");
    EXPECT_EQ(found(), dir / name);
  }
}

}  // namespace
}  // namespace Tonmerk::Zun
