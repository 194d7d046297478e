// The state machine as its users see it, under a clock that the tests move.
#include <atomic>
#include <filesystem>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "config/history_info_mgr.h"
#include "state/zun_state_manager.h"
#include "support/files.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kText[] = "TuvoTuvo";
// A Machine's clock starts at this second too, so none of its short term has passed.
constexpr int64_t kEnrollTime = 1'700'000'000;

// A state as its three digits: 101 is long term, stable, normal.
int Digits(const ZunState& state) {
  return state.l1State * 100 + state.l2State * 10 + state.l3State;
}

// Observes one engine and counts breaks in the chain of states. The base class keeps the current
// state, so `from` has to be compared before the base is called. The first call is exempt, as no
// change came before it.
class Follower : public IZunStateObserver {
 public:
  explicit Follower(ZunId id) : id_(std::move(id)) {}

  ZunId GetZunId() const override { return id_; }
  void UpdateState(const ZunId& id, const ZunState& from, const ZunState& to) override {
    if (calls++ > 0 && from != CurrentState()) ++gaps;
    IZunStateObserver::UpdateState(id, from, to);
  }

  std::atomic<int> calls = 0;
  std::atomic<int> gaps = 0;  // Changes that did not start where the one before had ended.

 private:
  const ZunId id_;
};

// An engine enrolled just now, with the default configuration.
class Machine {
 public:
  // The enrolment time is flushed before Restart, because Restart releases the history object that
  // holds it.
  explicit Machine(const StateConfig& config = {}) : config_(config) {
    std::filesystem::create_directories(dir_ / "zun");
    History()->WriteInt("EnrollTime", kEnrollTime);
    History()->Flush();
    manager.Attach(follower);
    Restart();
  }

  std::shared_ptr<HistoryInfoMgr> History() const { return HistoryInfoMgr::GetInst(dir_.Path()); }

  // Starts again from what is on disk.
  void Restart() {
    // The engine goes first and its history object second, so that AddZunStateInfo starts from
    // newly loaded history. On the constructor's call there is no engine to remove yet.
    manager.RemoveZunStateInfo(id);
    HistoryInfoMgr::ReleaseSelf(dir_.Path());
    EXPECT_TRUE(manager.AddZunStateInfo(id, config_, kText));
  }

  // Reads the follower straight after SetEvent, and so relies on observers being told before
  // SetEvent returns.
  int Post(ZunStateEventType type) {
    manager.SetEvent({id, type});
    return Digits(follower->CurrentState());
  }
  // Serves as a probe: the tests expect this event to leave the state as it is.
  int State() { return Post(ZUN_EVENT_OTHER_MODEL_SAVED); }

  // Sends one event per score. The 99 of the learned model is there to be ignored: {21, 20, 21}
  // can stay in state 0 only if the 99 beside the 20 does not count as a high score.
  int WakeUps(const std::vector<float>& scores) {
    for (const float score : scores) {
      const VerificationList results = {{"enroll_model.pb", score}, {"learn_model.pb", 99}};
      manager.SetEvent({id, ZUN_EVENT_VERIFY_COMPLETE, {{{ALG_TYPE_XVECTOR, kText}, results}}});
    }
    return State();
  }

  // CheckTimers handles at once whatever is due, so a test need not wait for real time to pass.
  int Pass(int64_t seconds) {
    now += seconds;
    manager.CheckTimers();
    return State();
  }

  // Walks to `state` and arrives with the whole of its timer ahead.
  void Reach(int state) {
    if (state == 1 || state == 2) WakeUps({21, 21});
    if (state == 2) WakeUps({0, 0});
    if (state >= 101) {
      // The short term lasts 21'600 seconds; with one more, the next request ends it.
      now += 21'601;
      // This has to precede the request. Otherwise the model time would be that of the enrolment,
      // 21'601 seconds back, and just one of the 600 stable seconds would remain.
      History()->WriteLong("UPDATA_MODEL_TIME", now);
      Post(ZUN_EVENT_VERIFY_REQUEST);
    }
    // The steps add up. For 131, 600 seconds lead from 101 to 111, a saved cache model leads on to
    // 121, and 10 more seconds end in 131.
    if (state >= 111) Pass(600);
    if (state >= 121) Post(ZUN_EVENT_CACHE_MODEL_SAVED);
    if (state >= 131) Pass(10);
    ASSERT_EQ(State(), state);
  }

 private:
  // The order of the members matters: `id` is made from `dir_`, `follower` from `id`, and the
  // manager's clock reads `now`. The manager comes last and is destroyed first, while what it uses
  // still exists.
  Testing::TempDir dir_;
  const StateConfig config_;

 public:
  const ZunId id{dir_.Path()};
  const std::shared_ptr<Follower> follower = std::make_shared<Follower>(id);
  std::atomic<int64_t> now = kEnrollTime;
  ZunStateManager manager{[this] { return now.load(); }};
};

TEST(StateMachineTest, EveryEventInEveryState) {
  static constexpr ZunStateEventType kEvents[] = {
      ZUN_EVENT_VERIFY_REQUEST, ZUN_EVENT_VERIFY_COMPLETE, ZUN_EVENT_MODEL_UPDATED,
      ZUN_EVENT_CACHE_MODEL_SAVED, ZUN_EVENT_MODEL_CONFIRMED};
  // `to` follows the order of kEvents. In state 131, for instance, the second event, a completed
  // verification, leads back to 121, and the third, an updated model, to 101. Post sends no
  // results along, so a completed verification cannot move the third digit here.
  const struct {
    int from;
    int to[std::size(kEvents)];
  } rows[] = {
      {0, {0, 0, 0, 0, 0}},
      {1, {1, 1, 1, 1, 1}},
      {2, {2, 2, 2, 2, 2}},
      {101, {101, 101, 101, 101, 101}},
      {111, {111, 111, 101, 121, 101}},
      {121, {121, 121, 101, 121, 101}},
      {131, {131, 121, 101, 131, 101}},
  };
  for (const auto& row : rows) {
    for (size_t i = 0; i < std::size(kEvents); ++i) {
      SCOPED_TRACE(testing::Message() << "event " << kEvents[i] << " in state " << row.from);
      Machine machine;
      machine.Reach(row.from);
      EXPECT_EQ(machine.Post(kEvents[i]), row.to[i]);
      // Coming back to 101 stores the present as the model time and starts the 600 seconds afresh,
      // so 599 seconds later the state still holds.
      if (row.from > 101 && row.to[i] == 101) {
        EXPECT_EQ(machine.History()->ReadLong("UPDATA_MODEL_TIME"), machine.now);
        EXPECT_EQ(machine.Pass(599), 101);
      }
    }
  }
}

TEST(StateMachineTest, TimersExpireOnTheSecond) {
  // `seconds` runs from the arrival in `from`, and `meanwhile` is posted 5 seconds in. An event
  // that restarts the timer therefore adds 5: an updated model turns 600 into 605 in state 101,
  // and a completed verification turns 10 into 15 in state 121. A saved cache model leaves the 10
  // as they are.
  const struct {
    int from, seconds, to;
    ZunStateEventType meanwhile = ZUN_EVENT_OTHER_MODEL_SAVED;
  } cases[] = {
      {2, 300, 1},
      {101, 600, 111},
      {101, 605, 111, ZUN_EVENT_MODEL_UPDATED},
      {101, 605, 111, ZUN_EVENT_MODEL_CONFIRMED},
      {121, 10, 131, ZUN_EVENT_CACHE_MODEL_SAVED},
      {121, 15, 131, ZUN_EVENT_VERIFY_COMPLETE},
      {131, 600, 111},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(testing::Message() << "event " << test.meanwhile << " in state " << test.from);
    Machine machine;
    machine.Reach(test.from);
    machine.Pass(5);
    machine.Post(test.meanwhile);
    EXPECT_EQ(machine.Pass(test.seconds - 6), test.from);
    EXPECT_EQ(machine.Pass(1), test.to);
  }
}

TEST(StateMachineTest, ScoresMoveTheThirdLevel) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // The scores sit on either side of each limit. State 0 needs two scores above 20 in a row, and
  // infinity does not count. State 1 falls to 2 on two scores below 12 among the last five. State
  // 2 returns to 1 on one score above 20, on two above 15 among the last five, or after twenty
  // scores. In {20, 15, 0, 0, 0, 0, 16} the 15 is not above its limit, and the 20 has left the
  // window when the 16 comes.
  const struct {
    int from;
    std::vector<float> scores;
    int to;
  } cases[] = {
      {0, {21, 21}, 1},
      {0, {21, 20, 21}, 0},
      {0, {kInfinity, kInfinity}, 0},
      {1, {11, 13, 13, 13, 11}, 2},
      {1, {11, 13, 13, 13, 13, 13, 11}, 1},  // The first low score has left the window.
      {1, {12, 12, 11}, 1},
      {2, {21}, 1},
      {2, {16, 0, 0, 0, 16}, 1},
      {2, {20, 15, 0, 0, 0, 0, 16}, 2},
      {2, std::vector<float>(19, 0), 2},
      {2, std::vector<float>(20, 0), 1},
      {2, {0, 21, 0}, 1},  // Counts do not carry over into the next state.
  };
  for (const auto& test : cases) {
    Machine machine;
    machine.Reach(test.from);
    EXPECT_EQ(machine.WakeUps(test.scores), test.to)
        << testing::PrintToString(test.scores) << " in state " << test.from;
  }
}

TEST(StateMachineTest, AWindowOfNoWakeUpsIsTakenForTheUsualFive) {
  Machine machine({.numConfigOfLatestVerification = 0});
  machine.Reach(1);
  EXPECT_EQ(machine.WakeUps({11, 13, 13, 13, 11}), 2);
}

TEST(StateMachineTest, VeryLowScoresInARowAreAnAttackWhateverTheWindowHolds) {
  // A limit of 99 puts the window rule out of reach, so only the run of very low scores can act.
  // The limit is -10: the -10 breaks the first run, and the last -11 makes two in a row with the
  // one before it.
  Machine machine({.numConfigOfNormalToAttacking = 99});
  machine.Reach(1);
  EXPECT_EQ(machine.WakeUps({-11, -10, -11}), 1);
  EXPECT_EQ(machine.WakeUps({-11}), 2);
}

TEST(StateMachineTest, OnlyTheXvectorResultsOfItsTextCountAndLimitsMustBeMetExactly) {
  const VerificationInfo high("enroll_model.pb", 50);
  // The first two cases have the right number of high results but the wrong algorithm or text. The
  // third brings three in one event, which passes the limit of two without meeting it.
  const VerificationMap cases[] = {{{{ALG_TYPE_GMM, kText}, {high, high}}},
                                   {{{ALG_TYPE_XVECTOR, "Other"}, {high, high}}},
                                   {{{ALG_TYPE_XVECTOR, kText}, {high, high, high}}}};
  for (const VerificationMap& results : cases) {
    Machine machine;
    machine.manager.SetEvent({machine.id, ZUN_EVENT_VERIFY_COMPLETE, results});
    EXPECT_EQ(machine.State(), 0);
  }
}

TEST(StateMachineTest, TheShortTermEndsWithTheFirstRequestAfterIt) {
  for (const int state : {0, 1, 2}) {
    Machine machine;
    // At exactly 21'600 seconds a request still finds the short term running. One second later it
    // is over, but the state waits for another request before it moves.
    machine.Pass(21'600);
    machine.Reach(state);
    EXPECT_EQ(machine.Post(ZUN_EVENT_VERIFY_REQUEST), state);
    EXPECT_EQ(machine.Pass(1), state);
    EXPECT_EQ(machine.Post(ZUN_EVENT_VERIFY_REQUEST), 101);
    EXPECT_EQ(machine.History()->ReadLong("UPDATA_MODEL_TIME"), kEnrollTime);
  }
}

TEST(StateMachineTest, TheShortTermRunsFromTheEnrolmentKnownAtTheFirstRequest) {
  Machine machine;
  machine.History()->WriteInt("EnrollTime", 0);
  machine.Restart();
  machine.Pass(10);
  // Written after the restart but before any request, so this is the time that the first request
  // reads.
  machine.History()->WriteInt("EnrollTime", kEnrollTime + 10);
  EXPECT_EQ(machine.Post(ZUN_EVENT_VERIFY_REQUEST), 0);
  machine.Pass(30'000);
  // Must have no effect. Counted from here, 10 seconds would have passed and the state would stay
  // 0; counted from the time read first, it is 30'000, which is past the 21'600.
  machine.History()->WriteInt("EnrollTime", kEnrollTime + 30'000);
  EXPECT_EQ(machine.Post(ZUN_EVENT_VERIFY_REQUEST), 101);
}

TEST(StateMachineTest, EachShortTermStateKeepsTheEnrolmentTimeThatItFirstRead) {
  // A request in the initial state reads the enrolment time, and a new enrolment follows without a
  // restart. A state that had not read it yet runs from the new enrolment.
  for (const int state : {0, 1, 2}) {
    SCOPED_TRACE(state);
    Machine machine;
    ASSERT_EQ(machine.Post(ZUN_EVENT_VERIFY_REQUEST), 0);
    // States 1 and 2 count from here: when the clock stands 21'601 seconds after the first
    // enrolment, 1'601 have passed for them, so they stay. State 0 keeps the earlier time and
    // moves to 101.
    machine.History()->WriteInt("EnrollTime", kEnrollTime + 20'000);
    machine.Reach(state);
    machine.now += 21'601;
    EXPECT_EQ(machine.Post(ZUN_EVENT_VERIFY_REQUEST), state == 0 ? 101 : state);
  }
}

TEST(StateMachineTest, AChangeIsRecordedAndOutlivesARestart) {
  Machine machine;
  machine.Reach(2);
  machine.Restart();
  EXPECT_EQ(machine.History()->ReadStr("ZunInfo", "ZunL3OriginalState"), "1");
  EXPECT_EQ(machine.History()->ReadStr("PelmorZunInfo", "StateFrom"), "0-0-1");
  EXPECT_EQ(machine.History()->ReadStr("PelmorZunInfo", "StateTo"), "0-0-2");
  EXPECT_EQ(machine.State(), 2);
  EXPECT_EQ(machine.Pass(300), 1);
}

TEST(StateMachineTest, WhateverIsStoredRestoresALiveState) {
  // Long term always comes back as 101 here, whatever the other digits say. 4294967297 is 2^32 + 1
  // and would turn into 1, long term, if it were cut to 32 bits; the expected 2 shows that it is
  // not. The "2x" still counts as 2.
  const struct {
    const char *l1, *l2, *l3;
    int restored;
  } cases[] = {{"N/A", "N/A", "N/A", 0}, {"1", "2", "2", 101}, {"0", "3", "1", 0},
               {"2", "-1", "1", 1},      {"0", "0", "3", 0},   {"4294967297", "", "2x", 2}};
  for (const auto& test : cases) {
    Machine machine;
    machine.History()->UpdateNode("ZunInfo", {{"ZunL1CurrentState", test.l1},
                                              {"ZunL2CurrentState", test.l2},
                                              {"ZunL3CurrentState", test.l3}});
    machine.History()->Flush();
    machine.Restart();
    EXPECT_EQ(machine.State(), test.restored) << test.l1 << " " << test.l2 << " " << test.l3;
  }
}

TEST(StateMachineTest, TheStableTimeRunsOnAcrossARestart) {
  // 400 of the 600 seconds gone leave 200. An overdue time leaves 1, so the state is seen before
  // it ends, and a time in the future gives no more than the full 600. The smallest int64_t would
  // overflow a plain subtraction from the clock.
  const struct {
    int64_t updated, secondsLeft;
  } cases[] = {{kEnrollTime - 400, 200},
               {kEnrollTime - 700, 1},
               {kEnrollTime + 50, 600},
               {std::numeric_limits<int64_t>::min(), 1}};
  for (const auto& test : cases) {
    Machine machine;
    machine.History()->WriteStr("ZunInfo", "ZunL1CurrentState", "1");
    machine.History()->WriteLong("UPDATA_MODEL_TIME", test.updated);
    machine.History()->Flush();
    machine.Restart();
    EXPECT_EQ(machine.Pass(test.secondsLeft - 1), 101);
    EXPECT_EQ(machine.Pass(1), 111);
  }
}

TEST(StateManagerTest, ARemovedRecordsTimerNeitherFiresNorKeepsItsId) {
  Machine machine;
  machine.Reach(2);
  // The 300 seconds of state 2 begin again with each restart. A timer left over from the first
  // round would fire in the second, at 400 seconds, and ids that were not given back would add up
  // over twenty rounds.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(machine.Pass(200), 2);
    machine.Restart();
  }
  EXPECT_EQ(machine.Pass(300), 1);
}

TEST(StateManagerTest, TheExpiryOfATimerSinceReplacedIsIgnored) {
  Machine machine;
  machine.Reach(121);
  // The type fits state 121, but its timer does not have id 9.
  machine.manager.SetEvent({machine.id, ZUN_EVENT_TIMER_EXPIRED, {}, ZUN_TIMER_REVISING, 9});
  EXPECT_EQ(machine.State(), 121);
  // The state's timer has the lowest id, which no other timer holds; but not every type is its.
  machine.manager.SetEvent({machine.id, ZUN_EVENT_TIMER_EXPIRED, {}, ZUN_TIMER_STABLE, 0});
  EXPECT_EQ(machine.State(), 121);
  machine.manager.SetEvent({machine.id, ZUN_EVENT_TIMER_EXPIRED, {}, ZUN_TIMER_REVISING, 0});
  EXPECT_EQ(machine.State(), 131);
}

TEST(StateManagerTest, EnginesAndObserversAreKeptApart) {
  Machine machine;
  const ZunId otherId(machine.id.id + "/other");
  const auto other = std::make_shared<Follower>(otherId);
  // Attached twice, yet called once per change, as the count of 1 below shows. Neither events for
  // an engine not yet added nor those of the other engine reach it.
  machine.manager.Attach(other);
  machine.manager.Attach(other);
  machine.manager.Attach(nullptr);
  machine.manager.SetEvent({otherId, ZUN_EVENT_VERIFY_REQUEST});
  machine.Reach(1);
  EXPECT_EQ(other->calls, 0);

  EXPECT_FALSE(machine.manager.AddZunStateInfo(machine.id, StateConfig(), kText));
  EXPECT_FALSE(machine.manager.AddZunStateInfo(otherId, std::nullopt, kText));
  EXPECT_TRUE(machine.manager.AddZunStateInfo(otherId, StateConfig(), kText));
  machine.manager.SetEvent({otherId, ZUN_EVENT_VERIFY_REQUEST});
  EXPECT_EQ(other->calls, 1);
  EXPECT_EQ(Digits(other->CurrentState()), 101);  // It never enrolled, so it has no short term.
  EXPECT_EQ(machine.State(), 1);
}

TEST(StateManagerTest, ObserversSeeStatesInOrderAndNothingAfterDetach) {
  Machine machine;
  machine.Reach(111);
  const HistoryInfoMgr::WriteBatch noWrites(machine.History());
  std::vector<std::jthread> posters;
  for (const auto type :
       {ZUN_EVENT_MODEL_UPDATED, ZUN_EVENT_CACHE_MODEL_SAVED, ZUN_EVENT_VERIFY_COMPLETE}) {
    // Together the three threads keep the state moving: an updated model leads to 101, time to
    // 111, a saved cache model to 121, and so on.
    posters.emplace_back([&machine, type] {
      for (int i = 0; i < 300; ++i) {
        machine.Post(type);
        machine.Pass(300);
      }
    });
  }
  std::vector<std::pair<std::shared_ptr<Follower>, int>> detached;
  for (int i = 0; i < 300; ++i) {
    const auto visitor = std::make_shared<Follower>(machine.id);
    machine.manager.Attach(visitor);
    machine.State();
    machine.manager.Detach(visitor);
    // Notes the count right after Detach; any later call would make it differ in the comparison at
    // the end.
    detached.emplace_back(visitor, visitor->calls);
  }
  // Joins the threads, so that no event is still under way when the counts are compared.
  posters.clear();
  EXPECT_EQ(machine.follower->gaps, 0);
  for (const auto& [visitor, calls] : detached) EXPECT_EQ(visitor->calls, calls);
}

TEST(StateManagerTest, MayBeDestroyedWhileATimerFires) {
  Machine machine;
  machine.Reach(2);
  StateConfig config;
  // Makes the timer of state 2 due as soon as it is set, so it can fire while the manager is being
  // destroyed.
  config.timeoutConfigOfAttacking = 0;
  for (int i = 0; i < 100; ++i) {
    // Has to be written anew in each round, since a timer that fired has recorded the change to
    // state 1.
    machine.History()->WriteStr("ZunInfo", "ZunL3CurrentState", "2");
    ZunStateManager manager;
    manager.Attach(std::make_shared<Follower>(machine.id));
    EXPECT_TRUE(manager.AddZunStateInfo(machine.id, config, kText));
    // Gives the timer a chance to run first in half of the rounds, to vary the timing.
    if (i % 2 == 0) std::this_thread::yield();
  }
}

}  // namespace
}  // namespace Tonmerk::Zun
