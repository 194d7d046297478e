// The simulated trusted application, held against the engine's own scorers.
#include <algorithm>
#include <cmath>
#include <string>

#include <gmock/gmock.h>

#include "algorithm/gmm/ubm.h"
#include "config/constants.h"
#include "embedding/pipeline/embedding_scorer.h"
#include "tee_fixture.h"

namespace Tonmerk::Zun {
namespace {

using testing::Each;
using testing::ElementsAre;
using Embedding = std::vector<float>;

constexpr size_t kDim = PldaModelInfo::kDim;
// The two counts differ, so a score made with the wrong one shows up under PLDA.
constexpr int32_t kEnrollNum = 5;
constexpr int32_t kCorpusNum = 3;

const std::string kEnrolment = "sec/enroll//iv/enroll_model.pb";

// Like the test utterance, and the more so the smaller `number` is.
Embedding Voice(unsigned number) {
  // Voice(0) is exactly this base and serves as the test utterance. The noise seeds start at 1, so
  // the noise never equals the base. Voice(2) adds it with a weight of 0.6.
  Embedding voice = RandomValues(kDim, 0);
  const Embedding noise = RandomValues(kDim, number + 1);
  for (size_t i = 0; i < kDim; ++i) voice[i] += 0.3F * static_cast<float>(number) * noise[i];
  return voice;
}

Plda RandomPlda() {
  DoubleMatrix transform(kDim, kDim);
  std::ranges::copy(RandomValues(kDim * kDim, 7), transform.Values().begin());
  const Embedding mean = RandomValues(kDim, 8);
  std::vector<double> psi(kDim);
  // Positive and falling: 4, 2, 1.33 and so on.
  for (size_t i = 0; i < kDim; ++i) psi[i] = 4.0 / static_cast<double>(i + 1);
  return Plda::Create({mean.begin(), mean.end()}, transform, psi).value();
}

class TrustedApplicationTest : public TeeFixture {
 protected:
  TrustedApplicationTest() { UseScoring(SCORE_ALG_COSINE, false); }

  // Sets up the engine's configuration and both requests alike. A score from the application can
  // be compared with LocalScore only while the two sides agree, so tests change the method through
  // this function.
  void UseScoring(IVectorScoreAlgType type, bool sqrtDim) {
    config_.iVectorScoreAlgType = type;
    config_.enableScoreCfg.divideBySqrtDim = sqrtDim;
    const auto fill = [&](auto& request) {
      std::ranges::copy(plda_.Mean(), request.plda.mean);
      std::ranges::copy(plda_.Psi(), request.plda.psi);
      for (size_t row = 0; row < kDim; ++row) {
        std::ranges::copy(plda_.Transform().Row(row), request.plda.transform[row]);
      }
      request.enrollNum = kEnrollNum;
      request.corpusNum = kCorpusNum;
      request.scoreAlgType = type;
      request.sqrtDimFlag = sqrtDim ? 1 : 0;
    };
    fill(*xvectorRequest_);
    fill(*rvectorRequest_);
  }

  // The engine's own score of the test utterance against a model, which is the reference for the
  // application's scores.
  double LocalScore(const Embedding& model, int32_t count) const {
    const EmbeddingScorer scorer(config_, plda_);
    return scorer.Score(scorer.PrepareTest(test_).value(), model, count).value();
  }
  testing::Matcher<double> IsLocalScoreOf(const Embedding& model, int32_t count) const {
    const double score = LocalScore(model, count);
    // The tolerance grows with the score: 1.5e-5 at 0.5, but 1e-3 at 99.
    return testing::DoubleNear(score, 1e-5 * (1 + std::abs(score)));
  }

  void Save(const std::string& name, const Embedding& model,
            const ModelCommInfo& descriptor = {ALG_TYPE_XVECTOR, 1}) {
    ASSERT_EQ(ca_.XvectorSaveModel(name, model, descriptor), ERROR_CODE_SUCCESS);
  }
  ErrorCode SaveSpeaker(const std::string& id, const Embedding& model) {
    return ca_.SaveRvectorMsModel("m", model, {ALG_TYPE_RVECTOR_MS, 0, 0, 0, ToTaModelId(id)});
  }
  ErrorCode Load(const std::string& list) {
    return ca_.LoadTAModel(list, ALG_TYPE_XVECTOR, 0, kDim);
  }
  XvectorScores Scores() { return ca_.XvectorGetScore(test_, *xvectorRequest_).value(); }
  // The text slot stays set in the shared request after the call.
  RvectorScores UserScores(int32_t textSlot) {
    rvectorRequest_->textType = textSlot;
    return ca_.RvectorGetScore(test_, *rvectorRequest_).value();
  }

  const Embedding test_ = Voice(0);
  const Plda plda_ = RandomPlda();
  KaldiAlgorithmConfig config_;
};

TEST_F(TrustedApplicationTest, KeepsAGmmAcrossARestartAndScoresItAsTheEngineDoes) {
  const Ubm ubm(RandomGmm(64, 32, 1));
  const GmmInfo speaker = RandomGmm(64, 32, 2);
  const FeaturesInfo features = RandomFeatures(400, 32);
  const TopDistribs top = ubm.GetTopDistribs(features).value();
  const auto score = [&] {
    return ca_.GmmGetScore("a/m", top.logLikelihood, ubm.Info(), top.lists, features);
  };
  // Nothing has been saved yet, so there is no score.
  EXPECT_FALSE(score());
  ASSERT_EQ(ca_.GmmSaveModel("a//m", speaker, 1), ERROR_CODE_SUCCESS);
  // The restart ends what the application had in memory, and the client needs a new context and
  // new sessions. The model itself survives in storage. It was saved as a//m and is found as a/m.
  tee_.Restart();
  Disconnect();
  Connect();

  EXPECT_EQ(ca_.LoadTAModel("a/m", ALG_TYPE_GMM, 1, 0), ERROR_CODE_SUCCESS);
  EXPECT_EQ(ca_.GmmLoadModel("a/m", 1), speaker);
  EXPECT_NEAR(score().value(), ubm.GetScore(speaker, features, top).value(), 1e-6);

  // Removal has to reach the stored file as well as the loaded copy, so each way to the model is
  // tried afterwards.
  EXPECT_EQ(ca_.RemoveTAModel("a/m", {ALG_TYPE_GMM, 1}), ERROR_CODE_SUCCESS);
  EXPECT_FALSE(ca_.CheckFileExist("a/m", ALG_TYPE_GMM, 1));
  EXPECT_EQ(ca_.LoadTAModel("a/m", ALG_TYPE_GMM, 1, 0), ERROR_CODE_FAILED);
  EXPECT_FALSE(ca_.GmmLoadModel("a/m", 1));
}

TEST_F(TrustedApplicationTest, ScoresEveryKindOfEmbeddingAsTheEngineDoes) {
  Save(kEnrolment, Voice(1));
  Save("tpl/1.pb", Voice(2));
  ASSERT_EQ(Load(kEnrolment + "#tpl/1.pb"), ERROR_CODE_SUCCESS);
  // The last two numbers are the text and the user. User 10 with text 1 is therefore read below at
  // [9].scores[1], where index 0 is the enrolment and index 1 the template 1.pb.
  Save(Constants::SEC_RVECTOR_TA_MODEL_FILE, Voice(3), {ALG_TYPE_RVECTOR, 0, 1, 10});
  Save("1.pb", Voice(4), {ALG_TYPE_RVECTOR, 1, 1, 10});
  ASSERT_EQ(SaveSpeaker("ann", Voice(5)), ERROR_CODE_SUCCESS);

  // The models stay loaded throughout; only the scoring parameters in the requests change.
  for (const auto& [type, sqrtDim] :
       {std::pair(SCORE_ALG_PLDA, true), {SCORE_ALG_COSINE, true}, {SCORE_ALG_COSINE, false}}) {
    UseScoring(type, sqrtDim);
    EXPECT_THAT(Scores()[0], IsLocalScoreOf(Voice(1), kEnrollNum));
    EXPECT_THAT(Scores()[1], IsLocalScoreOf(Voice(2), kCorpusNum));
    EXPECT_THAT(UserScores(1)[9].scores[1][0], IsLocalScoreOf(Voice(3), kEnrollNum));
    EXPECT_THAT(UserScores(1)[9].scores[1][1], IsLocalScoreOf(Voice(4), kCorpusNum));
    const auto speakers = ca_.RvectorMsGetScore(test_, *rvectorRequest_);
    EXPECT_EQ(speakers->count, 1U);
    EXPECT_THAT(speakers->entries[0].score, IsLocalScoreOf(Voice(5), kEnrollNum));
  }

  UseScoring(SCORE_ALG_PLDA, true);
  // PLDA cannot score with zeroed parameters, and the slots then read as empty instead of holding
  // a meaningless number.
  xvectorRequest_->plda = {};
  EXPECT_THAT(Scores(), Each(kEmptyXvectorSlot));
}

TEST_F(TrustedApplicationTest, XvectorSlotsFollowTheListLoadedLast) {
  const auto firstSlots = [this] {
    const XvectorScores scores = Scores();
    return std::vector(scores.begin(), scores.begin() + 4);
  };
  // A count of 1 matches although the request says 5 and 3, because the cosine score does not
  // depend on it.
  const auto voice = [this](unsigned number) { return IsLocalScoreOf(Voice(number), 1); };
  constexpr double kNone = kEmptyXvectorSlot;

  EXPECT_EQ(Load(kEnrolment), ERROR_CODE_FAILED);
  Save(kEnrolment, Voice(1));
  Save("a", Voice(2));
  Save("b", Voice(3));
  Save(Constants::SEC_IV_LEARN_MODEL_FILE, Voice(4));
  // Saving the enrolment was enough to get it scored. The other three were not in a loaded list
  // and take no slot.
  EXPECT_THAT(firstSlots(), ElementsAre(voice(1), kNone, kNone, kNone));

  Load(kEnrolment + "#b#missing#a");
  // A slot follows the position in the list, so the missing name leaves a gap and a stays in slot
  // 3.
  EXPECT_THAT(firstSlots(), ElementsAre(voice(1), voice(3), kNone, voice(2)));
  // Loading the models themselves closes the gaps instead: the empty first name and the missing
  // one are skipped, and two models come back.
  EXPECT_THAT(ca_.XvectorLoadModel("#b#missing#a", kDim).value(), ElementsAre(Voice(3), Voice(2)));
  // A missing name does not make the removal fail, and a keeps its slot when b goes.
  EXPECT_EQ(ca_.RemoveTAModel("missing#b", {ALG_TYPE_XVECTOR, 2}), ERROR_CODE_SUCCESS);
  EXPECT_THAT(firstSlots(), ElementsAre(voice(1), kNone, kNone, voice(2)));

  Load(kEnrolment + "#" + Constants::SEC_IV_LEARN_MODEL_FILE);
  // The learned model takes its own slot and that of the enrolment as well. The enrolment is not
  // overwritten, for a list without the learned model brings it back.
  EXPECT_THAT(firstSlots(), ElementsAre(voice(4), voice(4), kNone, kNone));
  Load(kEnrolment);
  EXPECT_THAT(firstSlots(), ElementsAre(voice(1), kNone, kNone, kNone));
}

TEST_F(TrustedApplicationTest, BlendsEachKindOfTemplateByItsScores) {
  Save(kEnrolment, Voice(1));
  Save("iv/high_alg/1", Voice(2));
  Save("iv/high_alg/2", Voice(9));
  Save("iv/high_asr/1", Voice(4));
  Load(kEnrolment + "#iv/high_alg/1#iv/high_alg/2#iv/high_asr/1");
  // Blending is off until the request asks for it.
  EXPECT_EQ(Scores()[kHighAlgWeightedSlot], kEmptyXvectorSlot);

  Embedding blend(kDim);
  for (const Embedding& model : {Voice(2), Voice(9)}) {
    // The weight is ((score + 1) / 2)^4, so a cosine of 1 weighs 1, a cosine of 0 weighs 0.0625
    // and a cosine of -1 nothing. The sum is not divided by the weights, since its length does not
    // affect a cosine.
    const auto weight = static_cast<float>(std::pow((LocalScore(model, 0) + 1) / 2, 4));
    for (size_t i = 0; i < kDim; ++i) blend[i] += weight * model[i];
  }
  xvectorRequest_->modelWeightAdpt = 1;
  EXPECT_THAT(Scores()[kHighAlgWeightedSlot], IsLocalScoreOf(blend, 0));
  // With a single template, weighting changes only the length, so the score equals that of the
  // template itself.
  EXPECT_THAT(Scores()[kHighAsrWeightedSlot], IsLocalScoreOf(Voice(4), 0));

  UseScoring(SCORE_ALG_COSINE, true);  // Scores far above 1 make no weights.
  EXPECT_EQ(Scores()[kHighAlgWeightedSlot], kEmptyXvectorSlot);
}

TEST_F(TrustedApplicationTest, KeepsUsersTextsAndSpeakersApart) {
  // Succeeds although no such model exists, unlike a load of an absent x-vector enrolment.
  EXPECT_EQ(ca_.LoadTAModel("any", ALG_TYPE_RVECTOR, 0, kDim), ERROR_CODE_SUCCESS);
  // Users 1 and 10 begin with the same digit and share file names, so a careless match when user 1
  // is removed would also take models of user 10.
  for (const int32_t user : {1, 10}) {
    for (const int32_t text : {0, 2}) Save("1.pb", Voice(1), {ALG_TYPE_RVECTOR, 1, text, user});
  }
  // Text 3 is out of range, and a speaker needs an id that is not empty.
  EXPECT_EQ(ca_.XvectorSaveModel("1.pb", test_, {ALG_TYPE_RVECTOR, 1, 3, 1}), ERROR_CODE_FAILED);
  EXPECT_EQ(SaveSpeaker("", test_), ERROR_CODE_FAILED);
  // The first id looks like a path but must be kept as plain text. The last has 16 characters and
  // has to come back whole.
  for (const char* id : {"../%1", "bob", "sixteen-letters!"}) SaveSpeaker(id, Voice(2));

  ca_.RemoveRvectorUser(1);
  ca_.RemoveTAModel("1.pb", {ALG_TYPE_RVECTOR, 0, 2, 10});
  // Speakers are found by id alone: bob goes although he was saved under another name.
  ca_.RemoveRvectorMsModel("other", {.modelId = ToTaModelId("bob")});
  EXPECT_THAT(tee_.Models(),
              ElementsAre("rvector:10:0:1.pb", "speaker:../%1", "speaker:sixteen-letters!"));
  // Index 0 is user 1, whose removed models leave scores of 0.0.
  EXPECT_THAT(UserScores(0)[0].scores[0], Each(0.0));
  const auto reply = ca_.RvectorMsGetScore(test_, *rvectorRequest_);
  EXPECT_EQ(reply->count, 2U);
  EXPECT_EQ(reply->entries[1].id, 0);
  EXPECT_EQ(FromTaModelId(reply->entries[1].modelId), "sixteen-letters!");
}

}  // namespace
}  // namespace Tonmerk::Zun
