/*
 * Runs the state machine from a table of transitions. HandleEvent drops expiries of timers that no
 * longer count, looks up the row for the state and the event, and lets the row's action decide
 * whether to move. The actions judge by scores counted during the present stay, or by times kept
 * in the history. HandleEvent only answers the next state; the caller has to pass a changed state
 * to Enter, which clears the counts and replaces the timer. A row that leads back to its own state
 * therefore handles its timer in its action.
 */
#include "state/zun_state_actions.h"

#include <algorithm>
#include <utility>

#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN LongStateAction";

constexpr ZunState kInitial = ZUN_STATE_SHORT_STABLE_INITIAL;
constexpr ZunState kNormal = ZUN_STATE_SHORT_STABLE_NORMAL;
constexpr ZunState kAttacking = ZUN_STATE_SHORT_STABLE_ATTACKING;
constexpr ZunState kStable = ZUN_STATE_LONG_STABLE_NORMAL;
constexpr ZunState kChanging = ZUN_STATE_LONG_CHANGING_NORMAL;
constexpr ZunState kRevising = ZUN_STATE_LONG_REVISING_NORMAL;
constexpr ZunState kDisabled = ZUN_STATE_LONG_REVISING_DISABLED_NORMAL;

using Self = ZunStateActions;

constexpr uint32_t kDefaultLatestVerifications = 5;

// The value is a divisor in UpdateCounters, so zero must not get through. It is corrected here
// once because config_ is const afterwards.
StateConfig Corrected(StateConfig config) {
  if (config.numConfigOfLatestVerification == 0) {
    ZUN_LOGW("config l3 n value is error, use default");
    config.numConfigOfLatestVerification = kDefaultLatestVerifications;
  }
  return config;
}

}  // namespace

// One row of the table: in state `from`, `event` leads to `to` if `action` answers true. A state
// and event pair has at most one row, and HandleEvent stops at the first match.
struct ZunStateActions::Transition {
  ZunState from;
  ZunStateEventType event;
  ZunState to;
  bool (Self::*action)(const ZunState&, const ZunStateEvent&);
};

// An event without a row leaves the state as it is.
constexpr ZunStateActions::Transition ZunStateActions::kTransitions[] = {
    {kInitial, ZUN_EVENT_VERIFY_REQUEST, kStable, &Self::HandleVerifyRequest},
    {kInitial, ZUN_EVENT_VERIFY_COMPLETE, kNormal, &Self::OwnerIsKnown},

    {kNormal, ZUN_EVENT_VERIFY_REQUEST, kStable, &Self::HandleVerifyRequest},
    {kNormal, ZUN_EVENT_VERIFY_COMPLETE, kAttacking, &Self::AttackHasBegun},

    {kAttacking, ZUN_EVENT_VERIFY_REQUEST, kStable, &Self::HandleVerifyRequest},
    {kAttacking, ZUN_EVENT_VERIFY_COMPLETE, kNormal, &Self::AttackIsOver},
    {kAttacking, ZUN_EVENT_TIMER_EXPIRED, kNormal, &Self::Always},

    {kStable, ZUN_EVENT_TIMER_EXPIRED, kChanging, &Self::Always},
    {kStable, ZUN_EVENT_MODEL_UPDATED, kStable, &Self::RestartStableTimer},
    {kStable, ZUN_EVENT_MODEL_CONFIRMED, kStable, &Self::RestartStableTimer},

    {kChanging, ZUN_EVENT_CACHE_MODEL_SAVED, kRevising, &Self::Always},
    {kChanging, ZUN_EVENT_MODEL_UPDATED, kStable, &Self::NoteModelUpdate},
    {kChanging, ZUN_EVENT_MODEL_CONFIRMED, kStable, &Self::NoteModelUpdate},

    {kRevising, ZUN_EVENT_VERIFY_COMPLETE, kRevising, &Self::RestartRevisingNormalTimer},
    {kRevising, ZUN_EVENT_TIMER_EXPIRED, kDisabled, &Self::Always},
    {kRevising, ZUN_EVENT_MODEL_UPDATED, kStable, &Self::NoteModelUpdate},
    {kRevising, ZUN_EVENT_MODEL_CONFIRMED, kStable, &Self::NoteModelUpdate},

    {kDisabled, ZUN_EVENT_VERIFY_COMPLETE, kRevising, &Self::Always},
    {kDisabled, ZUN_EVENT_TIMER_EXPIRED, kChanging, &Self::Always},
    {kDisabled, ZUN_EVENT_MODEL_UPDATED, kStable, &Self::NoteModelUpdate},
    {kDisabled, ZUN_EVENT_MODEL_CONFIRMED, kStable, &Self::NoteModelUpdate},
};

ZunStateActions::ZunStateActions(ZunId id, const StateConfig& config, ZunTimerMgr& timerMgr,
                                 std::string text)
    : id_(std::move(id)),
      config_(Corrected(config)),
      timerMgr_(timerMgr),
      resultsKey_{ALG_TYPE_XVECTOR, std::move(text)} {}

// The initial, normal and changing states set no timer, so only events from outside lead out of
// them. For kStable the time left is read from the history, so an update time has to be saved
// before this call.
void ZunStateActions::Enter(const ZunState& state) {
  counts_ = {};
  KillTimer();
  if (state == kAttacking) SetTimer(ZUN_TIMER_ATTACKING, config_.timeoutConfigOfAttacking);
  if (state == kStable) SetTimer(ZUN_TIMER_STABLE, StableTimeLeft());
  if (state == kRevising) SetTimer(ZUN_TIMER_REVISING, config_.kws2NotSuccDuration);
  if (state == kDisabled) SetTimer(ZUN_TIMER_REVISING_DISABLED, config_.revisingDisabledDuration);
}

ZunState ZunStateActions::HandleEvent(const ZunState& state, const ZunStateEvent& event) {
  // A timer may be restarted, or its state left, while its expiry is on the way here.
  if (event.type == ZUN_EVENT_TIMER_EXPIRED &&
      (event.info2 != timerId_ || event.info1 != timerType_)) {
    return state;
  }
  for (const Transition& row : kTransitions) {
    if (row.from == state && row.event == event.type) {
      return (this->*row.action)(state, event) ? row.to : state;
    }
  }
  return state;
}

bool ZunStateActions::Always(const ZunState& /*state*/, const ZunStateEvent& /*event*/) {
  return true;
}

// Whether the short term is over.
bool ZunStateActions::HandleVerifyRequest(const ZunState& state, const ZunStateEvent& /*event*/) {
  // The comparison is strict: with a start of 1000 and a duration of 500, a request at 1500 stays
  // in the short term and one at 1501 leaves it.
  return timerMgr_.Now() - ShortTermStart(state) > config_.shortTermDuration;
}

// Wants an unbroken run of enrolment-model scores above the threshold. If three are needed, two
// good scores, a poor one and three good ones succeed at the sixth. The window is not used here,
// hence the constant false.
bool ZunStateActions::OwnerIsKnown(const ZunState& /*state*/, const ZunStateEvent& event) {
  const VerificationList* results = FindResults(event);
  if (results == nullptr) return false;
  for (const VerificationInfo& result : *results) {
    if (result.modelName != Constants::ENROLL_MODEL_NAME) continue;
    UpdateCounters(false, Exceeds(result.score, config_.enrollModelThresholdOfInitToNormal));
  }
  return counts_.successive == config_.numConfigOfInitToNormal;
}

// Here a low score is the telling one. The attack begins when enough of the latest wake-ups scored
// low, or when an unbroken run fell below the separate force-enter threshold.
bool ZunStateActions::AttackHasBegun(const ZunState& /*state*/, const ZunStateEvent& event) {
  const VerificationList* results = FindResults(event);
  if (results == nullptr) return false;
  // Counted before the scores are looked at, since the count picks the slot that UpdateCounters
  // writes. An event without matching results has already returned and uses up no slot.
  ++counts_.verifications;
  for (const VerificationInfo& result : *results) {
    if (result.modelName != Constants::ENROLL_MODEL_NAME) continue;
    UpdateCounters(result.score < config_.enrollModelThresholdOfNormalToAttacking,
                   result.score < config_.enrollModelThresholdOfForceEnterAttacking);
  }
  return counts_.window.size() == config_.numConfigOfNormalToAttacking ||
         counts_.successive == config_.successiveNumConfigOfForceEnterAttacking;
}

// The reverse of AttackHasBegun: high scores tell, in the window or in a row. The total is a cap
// that ends the state whatever the scores were: with a total of 10, the tenth counted wake-up
// leaves it. The attacking timer ends it as well, through its own row.
bool ZunStateActions::AttackIsOver(const ZunState& /*state*/, const ZunStateEvent& event) {
  const VerificationList* results = FindResults(event);
  if (results == nullptr) return false;
  ++counts_.verifications;
  for (const VerificationInfo& result : *results) {
    if (!result.IsOf(Constants::ENROLL_MODEL_NAME)) continue;
    UpdateCounters(Exceeds(result.score, config_.enrollModelThresholdOfAttackingToNormal),
                   Exceeds(result.score, config_.enrollModelThresholdOfForceExitAttacking));
  }
  return counts_.window.size() == config_.numConfigOfAttackingToNormal ||
         counts_.verifications >= config_.numConfigOfTotalVerification ||
         counts_.successive == config_.successiveNumConfigOfForceExitAttacking;
}

bool ZunStateActions::NoteModelUpdate(const ZunState& /*state*/, const ZunStateEvent& /*event*/) {
  // Must happen before the move to kStable: Enter then reads this time back through StableTimeLeft
  // and so grants the full duration.
  SaveUpdateModelTime(timerMgr_.Now());
  return true;
}

// The state stays kStable, so no Enter follows and the timer has to be restarted here.
bool ZunStateActions::RestartStableTimer(const ZunState& /*state*/,
                                         const ZunStateEvent& /*event*/) {
  SetTimer(ZUN_TIMER_STABLE, config_.timeElapseFromConditionAOccurred);
  return true;
}

// Each completed wake-up puts off the expiry that would lead to kDisabled. The state does not
// change, so Enter would not do this.
bool ZunStateActions::RestartRevisingNormalTimer(const ZunState& /*state*/,
                                                 const ZunStateEvent& /*event*/) {
  SetTimer(ZUN_TIMER_REVISING, config_.kws2NotSuccDuration);
  return true;
}

const VerificationList* ZunStateActions::FindResults(const ZunStateEvent& event) const {
  const auto found = event.verificationInfos.find(resultsKey_);
  return found == event.verificationInfos.end() ? nullptr : &found->second;
}

// The window is a ring of numbered slots. With five slots, wake-ups 1 to 5 use slots 1, 2, 3, 4
// and 0, and the sixth writes slot 1 again, replacing the outcome of the first. The set keeps only
// slots whose outcome was telling, so its size is the number of telling wake-ups among the latest
// five and cannot exceed five.
void ZunStateActions::UpdateCounters(bool tellsInWindow, bool tellsInRow) {
  const uint32_t slot = counts_.verifications % config_.numConfigOfLatestVerification;
  if (tellsInWindow) {
    counts_.window.insert(slot);
  } else {
    counts_.window.erase(slot);
  }
  counts_.successive = tellsInRow ? counts_.successive + 1 : 0;
}

int64_t ZunStateActions::GetEnrollTime() const {
  const auto history = HistoryInfoMgr::GetInst(id_.id);
  return history ? history->ReadInt(Constants::ENROLL_TIME) : 0;
}

// Each short-term state reads the enrolment time at its own requests until there is one, and then
// keeps it. So a state first reached after a new enrolment runs from that enrolment, where one that
// was in use before it runs on from the earlier time until the engine starts again.
int64_t ZunStateActions::ShortTermStart(const ZunState& state) {
  // A new map entry starts as 0, which also stands for "no enrolment time found yet", so the
  // history is asked again next time.
  int64_t& start = shortTermStarts_[state];
  if (start == 0) start = GetEnrollTime();
  return start;
}

void ZunStateActions::SaveUpdateModelTime(int64_t seconds) const {
  const auto history = HistoryInfoMgr::GetInst(id_.id);
  if (!history) return;
  history->WriteLong(Constants::UPDATA_MODEL_TIME, seconds);
  history->Flush();
}

// The models count as stable for a fixed time after their last update, across restarts.
int64_t ZunStateActions::StableTimeLeft() const {
  const auto history = HistoryInfoMgr::GetInst(id_.id);
  int64_t updated = history ? history->ReadLong(Constants::UPDATA_MODEL_TIME) : 0;
  if (updated == 0) {
    ZUN_LOGW("update model time is zero, use enroll time instead");
    updated = GetEnrollTime();
    // Stored so that the next start finds an update time and counts from the same moment.
    SaveUpdateModelTime(updated);
  }
  const int64_t now = timerMgr_.Now();
  const int64_t duration = config_.timeElapseFromConditionAOccurred;
  // An update time that is not in the past, as after the clock was set back, gives the full
  // duration and no more.
  if (updated >= now) return duration;
  // With an update at 1000 and a duration of 600, 400 seconds are left at 1200. At 1700 the time
  // is used up, and the answer is 1, so that the timer still gets a positive time and its expiry
  // leads on to kChanging.
  return updated > now - duration ? updated + duration - now : 1;
}

void ZunStateActions::SetTimer(ZunTimerType type, int64_t seconds) {
  // There is room for one timer id. Overwriting it first would leave the old timer running with no
  // way to kill it.
  KillTimer();
  timerId_ = timerMgr_.SetTimer(type, seconds, id_);
  timerType_ = type;
}

void ZunStateActions::KillTimer() {
  // The id is cleared along with the timer, so an expiry already on its way no longer matches in
  // HandleEvent.
  timerMgr_.KillTimer(std::exchange(timerId_, ZunTimerMgr::kNoTimer));
}

}  // namespace Tonmerk::Zun
