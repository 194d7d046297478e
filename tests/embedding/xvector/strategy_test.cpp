/*
 * Tests how each score strategy picks the score that is compared with the threshold, and which
 * model lists it names. The ScoreStrategy fixture builds a strategy on a temporary data directory,
 * puts it into a given state and supplies scores whose averages and maxima differ, so the deciding
 * number reveals the rule that was used. The history manager is opened on the same directory,
 * which lets the tests read what a strategy recorded there and set the paths that it reports.
 */
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "embedding/xvector/i_strategy_type_alg.h"
#include "support/files.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;

constexpr ZunState kInitial{L1_STATE_SHORT_TERM, L2_STATE_STABLE, L3_STATE_INITIAL};
constexpr ZunState kNormal{L1_STATE_SHORT_TERM, L2_STATE_STABLE, L3_STATE_NORMAL};
constexpr ZunState kAttacked{L1_STATE_SHORT_TERM, L2_STATE_STABLE, L3_STATE_ATTACKING};
constexpr ZunState kAttackedLater{L1_STATE_LONG_TERM, L2_STATE_STABLE, L3_STATE_ATTACKING};
constexpr ZunState kRevising{L1_STATE_LONG_TERM, L2_STATE_REVISING, L3_STATE_NORMAL};

class ScoreStrategy : public testing::Test {
 protected:
  // data_ is initialised before this body runs, although it is declared further down. The file
  // gives the data directory its zun folder.
  ScoreStrategy() { Testing::WriteFile(data_ / "zun/empty", ""); }

  std::shared_ptr<IStrategyTypeAlg> Strategy(ScoreStrategyType type, ZunState state = {},
                                             float suspicious = 0) const {
    auto strategy = StrategyTypeAlgFactory::CreateStrategyTypeAlg(type);
    EXPECT_EQ(strategy->Init({.suspiciousSpeakerThreshold = suspicious}, data_.Path()),
              ERROR_CODE_SUCCESS);
    // The state is set after Init, and the thresholds and data directory are given to Init alone.
    strategy->UpdateState({}, {}, state);
    return strategy;
  }

  // No two ways of choosing among these scores agree.
  static VerificationInfo Scores(float threshold = 0) {
    // Averages and maxima by list: template 14 and 24, high ALG 11 and 12, high ASR 13 and 15,
    // cache 30 and 40. The 5 is the model's own score, which the separate strategy decides by.
    VerificationInfo result(LEARN_MODEL_NAME, 5);
    result.threshold = threshold;
    result.scoresByType = {{LEARN_MODEL_TYPE_ENROLL, {10}},
                           {LEARN_MODEL_TYPE_TEMPLATE, {10, 8, 24}},
                           {LEARN_MODEL_TYPE_HIGH_ALG, {10, 12}},
                           {LEARN_MODEL_TYPE_HIGH_ASR, {11, 13, 15}},
                           {LEARN_MODEL_TYPE_CACHE, {20, 40}}};
    return result;
  }

  const Testing::TempDir data_;
};

TEST_F(ScoreStrategy, DecidesByTheScoreThatSensibilityAndStateSelect) {
  // With MAX, sensibility 1 decides by the template average, 14. Above that, the initial state and
  // a short-term attack use 16, which is what 8 and 24 average to, and the other states use the
  // maximum, 24. The cache counts only while revising, and only if a score exceeds the suspicious
  // threshold: 16 passes 15 but not 16, giving 40 or 24. NSS does the same at sensibility 3 with
  // averages: 13 passes 12 but not 13, giving 30 or 13.
  const struct {
    ScoreStrategyType type;
    int32_t sensibility;
    ZunState state;
    float suspicious;
    float deciding;
    float recorded;
  } cases[] = {
      {SCORE_STRATEGY_SEPARATE, 2, kNormal, 0, 5, 5},
      {SCORE_STRATEGY_MAX, 1, kRevising, 0, 14, 16},
      {SCORE_STRATEGY_MAX, 2, kInitial, 0, 16, 16},
      {SCORE_STRATEGY_MAX, 3, kAttacked, 0, 16, 16},
      {SCORE_STRATEGY_MAX, 2, kNormal, 0, 24, 16},
      {SCORE_STRATEGY_MAX, 2, kAttackedLater, 0, 24, 16},
      {SCORE_STRATEGY_MAX, 2, kRevising, 15, 40, 16},
      {SCORE_STRATEGY_MAX, 2, kRevising, 16, 24, 16},
      {SCORE_STRATEGY_NSS, 1, kRevising, 0, 11, 11},
      {SCORE_STRATEGY_NSS, 2, kRevising, 0, 13, 11},
      {SCORE_STRATEGY_NSS, 3, kNormal, 0, 13, 11},
      {SCORE_STRATEGY_NSS, 3, kRevising, 12, 30, 11},
      {SCORE_STRATEGY_NSS, 3, kRevising, 13, 13, 11},
  };
  for (const auto& c : cases) {
    // c has to be a reference into the array for this subtraction to give the row's index.
    SCOPED_TRACE(&c - cases);
    const auto strategy = Strategy(c.type, c.state, c.suspicious);
    VerificationInfo below = Scores(c.deciding - 0.01F);
    EXPECT_TRUE(strategy->CheckScore(below, c.sensibility).accepted);

    // A score equal to the threshold is rejected, so acceptance needs a strictly greater one.
    VerificationInfo level = Scores(c.deciding);
    const Verdict verdict = strategy->CheckScore(level, c.sensibility);
    EXPECT_FALSE(verdict.accepted);
    EXPECT_EQ(verdict.confidence, c.deciding);
    EXPECT_EQ(level.score, c.recorded);
    // The cache scores are handed out in every revising row, even where sensibility or the
    // suspicious threshold keeps them from deciding.
    EXPECT_EQ(level.cacheScores.size(), c.state == kRevising ? 2U : 0U);
  }
  const auto history = HistoryInfoMgr::GetInst(data_.Path());
  // These values match the last row, so reordering the table can change them: NSS had 2 high ALG
  // and 3 high ASR scores, at sensibility 3.
  EXPECT_EQ(history->ReadAlgStr(PELMOR_ZUN_INFO, ALG_TYPE_XVECTOR, MODEL_NUM), "2,3");
  EXPECT_EQ(history->ReadAlgKey(PELMOR_ZUN_INFO, ALG_TYPE_XVECTOR, SEN).asInt(), 3);
}

TEST_F(ScoreStrategy, RejectsWhatItCannotJudge) {
  for (const ScoreStrategyType type : {SCORE_STRATEGY_MAX, SCORE_STRATEGY_NSS}) {
    VerificationInfo nothing;
    // Any finite placeholder for a missing score would exceed this threshold, so the rejection has
    // to come from noticing that there are no scores.
    nothing.threshold = -INFINITY;
    const Verdict verdict = Strategy(type)->CheckScore(nothing, 2);
    EXPECT_FALSE(verdict.accepted || verdict.confidence) << type;
  }
  VerificationInfo result = Scores();
  // Each score is above the threshold of 0, so only the unsupported sensibility 4 can cause the
  // rejection.
  EXPECT_FALSE(Strategy(SCORE_STRATEGY_NSS)->CheckScore(result, 4).accepted);
  EXPECT_EQ(StrategyTypeAlgFactory::CreateStrategyTypeAlg(static_cast<ScoreStrategyType>(5)),
            nullptr);
}

TEST(GetAverageScore, TakesEveryValueAsItStands) {
  // kNoScore is summed like any other value and not skipped, which pulls the mean with 1 down to
  // -32767. An empty list gives kNoAverage, the same result as a list holding just that value.
  const std::pair<std::vector<float>, float> cases[] = {
      {{}, kNoAverage}, {{1, 2}, 1.5F}, {{kNoScore, 1}, -32767}, {{kNoAverage}, kNoAverage}};
  for (const auto& [scores, average] : cases) {
    EXPECT_EQ(GetAverageScore(scores), average) << testing::PrintToString(scores);
  }
}

TEST_F(ScoreStrategy, NamesTheListsThatItUses) {
  const auto history = HistoryInfoMgr::GetInst(data_.Path());
  history->InitCaPath();
  EXPECT_EQ(Strategy(SCORE_STRATEGY_NSS)->GetModelPath(LEARN_MODEL_TYPE_ALL), "");

  history->UpdateAlgNode(AUTOLEARN_INFO, ALG_TYPE_XVECTOR,
                         {{TEMPLATE_MODEL_PATH, "#t"},
                          {HIGH_ALG_MODEL_PATH, "#g"},
                          {HIGH_ASR_MODEL_PATH, "#s"},
                          {TEMPLATE_CACHE_MODEL_PATH, "#c"},
                          {LEARN_MODEL_PATH, "#l"}});
  // The columns follow the order of kinds in the loop below: template, high ALG, high ASR, cache,
  // learn, all. Separate and united answer with the template list for everything but the cache,
  // while the other strategies return an empty string for a list they do not use and join their
  // own lists for "all".
  const std::pair<ScoreStrategyType, std::vector<std::string>> cases[] = {
      {SCORE_STRATEGY_LEARN_MODEL, {"#t", "", "", "", "#l", "#t#l"}},
      {SCORE_STRATEGY_SEPARATE, {"#t", "#t", "#t", "#c", "#t", "#t"}},
      {SCORE_STRATEGY_UNITED, {"#t", "#t", "#t", "#c", "#t", "#t"}},
      {SCORE_STRATEGY_MAX, {"#t", "", "", "#c", "", "#t#c"}},
      {SCORE_STRATEGY_NSS, {"", "#g", "#s", "#c", "", "#g#s#c"}},
  };
  for (const auto& [type, expected] : cases) {
    std::vector<std::string> lists;
    for (const LearnModelType kind :
         {LEARN_MODEL_TYPE_TEMPLATE, LEARN_MODEL_TYPE_HIGH_ALG, LEARN_MODEL_TYPE_HIGH_ASR,
          LEARN_MODEL_TYPE_CACHE, LEARN_MODEL_TYPE_LEARN, LEARN_MODEL_TYPE_ALL}) {
      lists.push_back(Strategy(type)->GetModelPath(kind));
    }
    EXPECT_EQ(lists, expected) << type;
  }
}

}  // namespace
}  // namespace Tonmerk::Zun
