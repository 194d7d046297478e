#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "config/engine_config.h"
#include "config/zun_state.h"
#include "state/zun_state_event.h"
#include "state/zun_timer_mgr.h"

namespace Tonmerk::Zun {

// The seven states that the machine can be in.
//
// For some hours after an enrolment it is in the short term, and watches for someone trying the
// phrase again and again with scores that are too low. In the long term it watches the models: when
// nothing has been learned for a while the voice may be changing, and low-scoring utterances are
// learned on probation, to be revised by the next wake-ups.
inline constexpr ZunState ZUN_STATE_SHORT_STABLE_INITIAL{L1_STATE_SHORT_TERM, L2_STATE_STABLE,
                                                         L3_STATE_INITIAL};
inline constexpr ZunState ZUN_STATE_SHORT_STABLE_NORMAL{L1_STATE_SHORT_TERM, L2_STATE_STABLE,
                                                        L3_STATE_NORMAL};
inline constexpr ZunState ZUN_STATE_SHORT_STABLE_ATTACKING{L1_STATE_SHORT_TERM, L2_STATE_STABLE,
                                                           L3_STATE_ATTACKING};
inline constexpr ZunState ZUN_STATE_LONG_STABLE_NORMAL{L1_STATE_LONG_TERM, L2_STATE_STABLE,
                                                       L3_STATE_NORMAL};
inline constexpr ZunState ZUN_STATE_LONG_CHANGING_NORMAL{L1_STATE_LONG_TERM, L2_STATE_CHANGING,
                                                         L3_STATE_NORMAL};
inline constexpr ZunState ZUN_STATE_LONG_REVISING_NORMAL{L1_STATE_LONG_TERM, L2_STATE_REVISING,
                                                         L3_STATE_NORMAL};
inline constexpr ZunState ZUN_STATE_LONG_REVISING_DISABLED_NORMAL{
    L1_STATE_LONG_TERM, L2_STATE_REVISING_DISABLED, L3_STATE_NORMAL};

// The rules of the state machine for one engine: where each event leads from each state, with the
// counts and the timer that this depends on. One thread at a time.
class ZunStateActions {
 public:
  // `text` picks the verification results that count. `timerMgr` must outlive this object.
  ZunStateActions(ZunId id, const StateConfig& config, ZunTimerMgr& timerMgr, std::string text);
  ~ZunStateActions() { KillTimer(); }
  ZunStateActions(const ZunStateActions&) = delete;
  ZunStateActions& operator=(const ZunStateActions&) = delete;

  // Begins a stay in `state`: nothing is counted yet, and only its own timer runs.
  void Enter(const ZunState& state);

  // Answers the next state, which the caller enters if it is another.
  ZunState HandleEvent(const ZunState& state, const ZunStateEvent& event);

 private:
  // What the wake-ups of this stay have shown.
  struct Counts {
    uint32_t verifications = 0;
    uint32_t successive = 0;    // Telling scores in a row.
    std::set<uint32_t> window;  // The slots of the latest wake-ups that hold a telling score.
  };
  struct Transition;
  static const Transition kTransitions[];

  // The actions of kTransitions, given the state that the event finds. Each answers whether its
  // transition is taken.
  bool Always(const ZunState& state, const ZunStateEvent& event);
  bool HandleVerifyRequest(const ZunState& state, const ZunStateEvent& event);
  bool OwnerIsKnown(const ZunState& state, const ZunStateEvent& event);
  bool AttackHasBegun(const ZunState& state, const ZunStateEvent& event);
  bool AttackIsOver(const ZunState& state, const ZunStateEvent& event);
  bool NoteModelUpdate(const ZunState& state, const ZunStateEvent& event);
  bool RestartStableTimer(const ZunState& state, const ZunStateEvent& event);
  bool RestartRevisingNormalTimer(const ZunState& state, const ZunStateEvent& event);

  const VerificationList* FindResults(const ZunStateEvent& event) const;
  void UpdateCounters(bool tellsInWindow, bool tellsInRow);

  int64_t GetEnrollTime() const;
  int64_t ShortTermStart(const ZunState& state);
  void SaveUpdateModelTime(int64_t seconds) const;
  int64_t StableTimeLeft() const;
  void SetTimer(ZunTimerType type, int64_t seconds);
  void KillTimer();

  const ZunId id_;
  const StateConfig config_;
  ZunTimerMgr& timerMgr_;
  const ZunTextAlgConfig resultsKey_;

  Counts counts_;
  int32_t timerId_ = ZunTimerMgr::kNoTimer;
  ZunTimerType timerType_ = ZUN_TIMER_STABLE;  // Of `timerId_`, while it runs.
  // The enrolment time as each short-term state first found it, once there was one.
  std::map<ZunState, int64_t> shortTermStarts_;
};

}  // namespace Tonmerk::Zun
