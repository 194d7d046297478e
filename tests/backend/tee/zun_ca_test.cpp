/*
 * Drives the engine against a simulated TEE and looks at both ends: what the caller gets back and
 * what the simulator saw. One table of commands holds the expected session, id, name, sizes and
 * values next to a closure that makes the call; several tests replay it, with failing
 * registrations, after a disconnect or before scores are spoilt. The other tests cover refused
 * arguments and the lifetime of the context and sessions that engines share, where the order of
 * Connect, Disconnect and the simulator's faults matters.
 */
#include <cmath>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gmock/gmock.h>

#include "config/zun_types.h"
#include "support/log_capture.h"
#include "tee_fixture.h"

namespace Tonmerk::Zun {
namespace {

using Sim::TeeCall;
using testing::Each;

bool Ok(ErrorCode code) { return code == ERROR_CODE_SUCCESS; }

class ZunCaTest : public TeeFixture {
 protected:
  // The closure reaches the fixture through `this`, so a command must not outlive its test.
  struct Command {
    TaSession session;
    uint32_t id;
    std::string name;
    std::array<size_t, 4> sizes;
    std::vector<uint32_t> values;  // a and b of parameters 0, 1 and 2.
    std::function<bool()> send;
  };

  // Both requests start with cosine scoring, on which the request sizes in the table of commands
  // depend.
  ZunCaTest() { xvectorRequest_->scoreAlgType = rvectorRequest_->scoreAlgType = kTaCosineScoring; }

  bool SaveEnrolment() {
    return Ok(ca_.XvectorSaveModel("enroll_model.pb", voice_, {.algType = ALG_TYPE_XVECTOR}));
  }
  // Two frames of three values fit the model's dimension, and the top list names one mixture per
  // frame, 0 and then 1.
  std::optional<double> ScoreGmm(const std::string& name) {
    return ca_.GmmGetScore(name, -1.0, gmm_, {1, {0, 1}}, RandomFeatures(2, 3));
  }

  // All fourteen, in an order in which each succeeds.
  std::vector<Command> Commands() {
    // Repeated slashes are expected to arrive as single ones, so "g///m" scores what "g//m" saved.
    // A user travels as two numbers: the type, here 3, and the indices 1, 2 and 7 packed from the
    // low byte up, 0x070201. An embedding of 50 floats takes 200 bytes, or 204 with its count in
    // front.
    constexpr TaSession kGhmm = TA_SESSION_GHMM;
    constexpr TaSession kIvector = TA_SESSION_IVECTOR;
    // clang-format off
    return {
        {kGhmm, 2, "g/m", {3, 135176}, {0, 0, 0, 0, 0, 1},
         [this] { return Ok(ca_.GmmSaveModel("g//m", gmm_, 1)); }},
        {kGhmm, 1, "g/m", {3, 0, 595992, 8}, {0, 0, 1, 0, 0, 0},
         [this] { return ScoreGmm("g///m").has_value(); }},
        {kGhmm, 3, "g/m", {3, 135176}, {0, 0, 0, 0, 0, 1},
         [this] { return ca_.GmmLoadModel("g//m", 1).has_value(); }},
        {kGhmm, 4, "g/m", {3, 0, 0, 4}, {0, 0, 0, 1, 0, 0},
         [this] { return ca_.CheckFileExist("g//m", ALG_TYPE_GMM, 1); }},
        {kGhmm, 5, "r/m", {3, 0, 0, 4}, {0, 0, 3, 0, 1, 50},
         [this] { return Ok(ca_.LoadTAModel("r//m", ALG_TYPE_RVECTOR, 1, 50)); }},
        {kGhmm, 6, "a/b#c/d", {7}, {0, 0, 3, 0x070201, 0, 0},
         [this] { return Ok(ca_.RemoveTAModel("a//b#c//d", user_)); }},
        {kIvector, 2, "r/m", {3, 204}, {0, 0, 0, 0, 3, 0x070201},
         [this] { return Ok(ca_.XvectorSaveModel("r//m", voice_, user_)); }},
        {kIvector, 0, "", {0, 200, 634080, 408}, {},
         [this] { return ca_.XvectorGetScore(voice_, *xvectorRequest_).has_value(); }},
        {kIvector, 7, "x/m", {3, 209100}, {},
         [this] { return ca_.XvectorLoadModel("x//m", 50).has_value(); }},
        {kIvector, 8, "", {0, 200, 634096, 2640}, {},
         [this] { return ca_.RvectorGetScore(voice_, *rvectorRequest_).has_value(); }},
        {kIvector, 9, "", {}, {9, 0, 0, 0, 0, 0},
         [this] { return Ok(ca_.RemoveRvectorUser(9)); }},
        {kIvector, 11, "", {68}, {},
         [this] { return Ok(ca_.RemoveRvectorMsModel("m", speaker_)); }},
        {kIvector, 10, "", {1272}, {},
         [this] { return Ok(ca_.SaveRvectorMsModel("m", voice_, speaker_)); }},
        {kIvector, 12, "", {0, 200, 634096, 316424}, {},
         [this] { return ca_.RvectorMsGetScore(voice_, *rvectorRequest_) != nullptr; }},
    };
    // clang-format on
  }

  const GmmInfo gmm_ = RandomGmm(2, 3, 1);
  const std::vector<float> voice_ = RandomValues(50, 2);
  const ModelCommInfo user_{ALG_TYPE_RVECTOR, 1, 2, 7};
  const ModelCommInfo speaker_{.algType = ALG_TYPE_RVECTOR_MS, .modelId = ToTaModelId("ann")};
};

TEST_F(ZunCaTest, SendsEachCommandOnItsSessionWithItsParameters) {
  // This command runs on the GHMM session, so its session number serves as the base to which the
  // table's session is added.
  ca_.CheckFileExist("any", ALG_TYPE_GMM, 0);
  const int firstSession = tee_.LastCommand().session;
  for (Command& expected : Commands()) {
    SCOPED_TRACE(expected.id);
    EXPECT_TRUE(expected.send());
    const Sim::TeeCommand sent = tee_.LastCommand();
    EXPECT_EQ(sent.session, firstSession + expected.session);
    EXPECT_EQ(sent.id, expected.id);
    EXPECT_EQ(sent.name, expected.name);
    EXPECT_EQ(sent.sizes, expected.sizes);
    const auto& v = sent.values;
    // Values that the table leaves out are expected to arrive as zero.
    expected.values.resize(6);
    EXPECT_EQ(std::vector({v[0].a, v[0].b, v[1].a, v[1].b, v[2].a, v[2].b}), expected.values);
  }

  // The enrolment model's name makes this value 0, where "g/m" in the table sends 1.
  ScoreGmm("g/enroll_model.pb");
  EXPECT_EQ(tee_.LastCommand().values[1].a, 0U);
  // PLDA shrinks the request from the 634080 bytes of cosine scoring to 634056.
  xvectorRequest_->scoreAlgType = SCORE_ALG_PLDA;
  EXPECT_TRUE(ca_.XvectorGetScore(voice_, *xvectorRequest_));
  EXPECT_EQ(tee_.LastCommand().sizes[2], 634056U);
}

TEST_F(ZunCaTest, NoFailureGivesAReplyOrKeepsMemory) {
  const int connected = tee_.LiveObjects();
  const Testing::LogCapture log;
  for (const Command& command : Commands()) {
    SCOPED_TRACE(command.id);
    // A successful run first counts the registrations. Then each one is failed in turn, from the
    // last to the first, so that clean-up is tried with every number of blocks already registered.
    const int before = tee_.Count(TeeCall::kRegisterMemory);
    ASSERT_TRUE(command.send());
    for (int nth = tee_.Count(TeeCall::kRegisterMemory) - before; nth > 0; --nth) {
      tee_.FailNth(TeeCall::kRegisterMemory, nth);
      EXPECT_FALSE(command.send()) << "registration " << nth;
    }
    tee_.FailNth(TeeCall::kCommand, 1, TEEC_ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(command.send());
    EXPECT_EQ(tee_.LiveObjects(), connected);
  }
  // Command 5 is LoadTAModel; 0xffff000a is TEEC_ERROR_NOT_SUPPORTED, and origin 4 means that the
  // answer came from the TA itself.
  EXPECT_TRUE(log.Contains("cmd: 5, result: 0xffff000a, origin: 0x4"));

  Disconnect();
  for (const Command& command : Commands()) EXPECT_FALSE(command.send()) << command.id;
}

TEST_F(ZunCaTest, AScoreThatIsNotFiniteIsNoScore) {
  // Saves the models first, since a score that is missing for want of a model would prove nothing.
  for (const Command& command : Commands()) ASSERT_TRUE(command.send());
  ASSERT_TRUE(SaveEnrolment());
  rvectorRequest_->textType = user_.textIndex;
  for (const double value : {std::nan(""), HUGE_VAL}) {
    tee_.SpoilScores(value);
    // The GMM call withholds its lone score altogether, while the other three still reply, with
    // the spoilt entries blanked or marked as not valid.
    EXPECT_FALSE(ScoreGmm("g/m"));
    EXPECT_THAT(*ca_.XvectorGetScore(voice_, *xvectorRequest_), Each(kEmptyXvectorSlot));
    EXPECT_THAT(ca_.RvectorGetScore(voice_, *rvectorRequest_)->at(6).scores[2], Each(0.0));
    EXPECT_EQ(ca_.RvectorMsGetScore(voice_, *rvectorRequest_)->entries[0].valid, 0);
  }
}

TEST_F(ZunCaTest, RefusesWhatCannotBeSentWithoutSendingIt) {
  GmmInfo flat = gmm_;
  flat.variances[0] = 0;
  EXPECT_FALSE(Ok(ca_.GmmSaveModel("m", flat, 0)));
  EXPECT_FALSE(Ok(ca_.GmmSaveModel("", gmm_, 0)));
  // One index per frame keeps the top list consistent, so the 401st frame is what gets refused.
  EXPECT_FALSE(ca_.GmmGetScore("m", 0, gmm_, {1, std::vector(401, 0)}, RandomFeatures(401, 3)));
  EXPECT_FALSE(ca_.CheckFileExist("", ALG_TYPE_GMM, 0));
  EXPECT_FALSE(Ok(ca_.LoadTAModel("", ALG_TYPE_RVECTOR, 0, 0)));
  EXPECT_FALSE(Ok(ca_.RemoveTAModel("", user_)));
  EXPECT_FALSE(ca_.XvectorLoadModel("m", 1025));
  for (const size_t dim : {49, 301}) {
    EXPECT_FALSE(Ok(ca_.SaveRvectorMsModel("m", RandomValues(dim, 1), speaker_)));
  }
  for (const size_t size : {0, 33}) {
    EXPECT_FALSE(Ok(ca_.SaveRvectorMsModel(std::string(size, 'n'), voice_, speaker_)));
    EXPECT_FALSE(Ok(ca_.RemoveRvectorMsModel(std::string(size, 'n'), speaker_)));
  }
  // The refusals must come before anything is sent. The last call then shows that a name of 32
  // characters and an embedding of 300 floats still pass.
  EXPECT_EQ(tee_.Count(TeeCall::kCommand), 0);
  EXPECT_TRUE(Ok(ca_.SaveRvectorMsModel(std::string(32, 'n'), RandomValues(300, 1), speaker_)));
}

TEST_F(ZunCaTest, AnEngineThatFailsToStartLeavesNothingBehind) {
  Disconnect();
  tee_.FailNth(TeeCall::kInitializeContext, 1);
  EXPECT_FALSE(Ok(ca_.InitializeContext("")));
  EXPECT_FALSE(Ok(ca_.OpenContextSession()));

  // The simulator knows only the built-in image, so a session shows that this path is ignored.
  ASSERT_TRUE(Ok(ca_.InitializeContext("/data/other.sec")));
  // When the second session fails, the first must be closed again: the one live object left is the
  // context.
  for (const int nth : {1, 2}) {
    tee_.FailNth(TeeCall::kOpenSession, nth);
    EXPECT_FALSE(Ok(ca_.OpenContextSession()));
    EXPECT_EQ(tee_.LiveObjects(), 1);
  }
  EXPECT_TRUE(Ok(ca_.OpenContextSession()));
}

TEST_F(ZunCaTest, EnginesComeAndGoWithoutDisturbingEachOther) {
  ASSERT_TRUE(SaveEnrolment());
  ASSERT_TRUE(Ok(ca_.InitializeContext("")));
  // A second engine that gets one session and not the other must give back what it took and leave
  // the first engine connected.
  tee_.FailNth(TeeCall::kOpenSession, 2);
  EXPECT_FALSE(Ok(ca_.OpenContextSession()));
  ca_.FinalizeContext();

  // Each thread has a cosine of its own, so another's reply would show.
  std::vector<std::jthread> engines;
  for (const float sign : {1.0F, -1.0F}) {
    engines.emplace_back([this, sign] {
      std::vector<float> test = voice_;
      for (float& value : test) value *= sign;
      for (int round = 0; round < 50; ++round) {
        Connect();
        EXPECT_NEAR(ca_.XvectorGetScore(test, *xvectorRequest_).value()[0], sign, 1e-6);
        EXPECT_TRUE(ca_.CheckFileExist("enroll_model.pb", ALG_TYPE_XVECTOR, 0));
        Disconnect();
      }
    });
  }
  // Clearing the vector joins the threads, so the checks below see the end state. The fixture's
  // own connection stays open throughout, which is why the context is initialised just once.
  engines.clear();
  EXPECT_TRUE(SaveEnrolment());
  EXPECT_EQ(tee_.Count(TeeCall::kInitializeContext), 1);
}

TEST_F(ZunCaTest, AStalledCommandHoldsUpOnlyItsOwnSessionAndIsNotClosedUnder) {
  tee_.Stall(TeeCall::kSave);
  auto saved = std::async(std::launch::async, [this] { return SaveEnrolment(); });
  tee_.WaitUntilStalled();
  EXPECT_TRUE(Ok(ca_.LoadTAModel("m", ALG_TYPE_RVECTOR, 0, 0)));
  // Disconnect may have to wait for the stalled save, so it runs on a thread of its own; on this
  // one it could keep Heal from being reached.
  const std::jthread release([this] { Disconnect(); });
  tee_.Heal();
  EXPECT_TRUE(saved.get());
}

TEST_F(ZunCaTest, ANewEngineRevivesSessionsThatDiedUnderAnother) {
  tee_.Restart();
  EXPECT_FALSE(SaveEnrolment());
  // One more connection that comes and goes is enough for the earlier one to work again.
  Connect();
  Disconnect();
  EXPECT_TRUE(SaveEnrolment());
}

}  // namespace
}  // namespace Tonmerk::Zun
