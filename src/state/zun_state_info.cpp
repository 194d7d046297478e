/*
 * Holds the current state of one engine and keeps it in step with the history. At the start the
 * state is restored from there, with anything that cannot be resumed replaced by a state that can.
 * Each event then goes through the actions object, and only a real change enters the new state and
 * is written back.
 */
#include "state/zun_state_info.h"

#include <cstdlib>
#include <utility>

#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN ZunStateInfo";

// A level that is missing, not a number or out of range reads as 0.
int32_t ReadLevel(const HistoryInfoMgr& history, const char* key, int32_t highest) {
  // strtol answers 0 when there are no digits and a limit of long on overflow, which the range
  // check turns into 0.
  const long level = std::strtol(history.ReadStr(Constants::ZUN_INFO, key).c_str(), nullptr, 10);
  return level >= 0 && level <= highest ? static_cast<int32_t>(level) : 0;
}

ZunState InitState(const ZunId& id) {
  const auto history = HistoryInfoMgr::GetInst(id.id);
  if (!history) return ZUN_STATE_SHORT_STABLE_INITIAL;
  const ZunState stored{
      ReadLevel(*history, Constants::ZUN_L1_CURRENT_STATE, L1_STATE_LONG_TERM),
      ReadLevel(*history, Constants::ZUN_L2_CURRENT_STATE, L2_STATE_REVISING_DISABLED),
      ReadLevel(*history, Constants::ZUN_L3_CURRENT_STATE, L3_STATE_ATTACKING)};
  // What was being learned on probation does not outlive a restart, so neither do those states.
  if (stored.l1State == L1_STATE_LONG_TERM) return ZUN_STATE_LONG_STABLE_NORMAL;
  // The short term knows no other second level: no event would lead out of such a state.
  return stored.l2State == L2_STATE_STABLE ? stored : ZUN_STATE_SHORT_STABLE_INITIAL;
}

std::string ToText(const ZunState& state) {
  return std::to_string(state.l1State) + "-" + std::to_string(state.l2State) + "-" +
         std::to_string(state.l3State);
}

// Writes the change twice, as separate levels that InitState reads at the next start and as text
// such as "1-2-0". One flush follows both updates.
void RecordChange(const ZunId& id, const ZunState& from, const ZunState& to) {
  const auto history = HistoryInfoMgr::GetInst(id.id);
  if (!history) return;
  history->UpdateNode(Constants::ZUN_INFO,
                      {{Constants::ZUN_L1_ORIGINAL_STATE, std::to_string(from.l1State)},
                       {Constants::ZUN_L2_ORIGINAL_STATE, std::to_string(from.l2State)},
                       {Constants::ZUN_L3_ORIGINAL_STATE, std::to_string(from.l3State)},
                       {Constants::ZUN_L1_CURRENT_STATE, std::to_string(to.l1State)},
                       {Constants::ZUN_L2_CURRENT_STATE, std::to_string(to.l2State)},
                       {Constants::ZUN_L3_CURRENT_STATE, std::to_string(to.l3State)}});
  history->UpdateNode(Constants::PELMOR_ZUN_INFO,
                      {{Constants::STATE_FROM, ToText(from)}, {Constants::STATE_TO, ToText(to)}});
  history->Flush();
}

}  // namespace

ZunStateInfo::ZunStateInfo(const ZunId& id, const StateConfig& config, ZunTimerMgr& timerMgr,
                           const std::string& text)
    : id_(id), state_(InitState(id)), actions_(id, config, timerMgr, text) {
  // A restored state needs its timer too: without this call a restored attacking or long-term
  // state would never see an expiry.
  actions_.Enter(state_);
}

void ZunStateInfo::HandleEvent(const ZunStateEvent& event) {
  // HandleEvent is evaluated with the old state before the exchange stores its answer, and `from`
  // receives the old one.
  const ZunState from = std::exchange(state_, actions_.HandleEvent(state_, event));
  if (state_ != from) {
    // Entering only on a change lets the counts and the timer survive events that leave the state
    // as it is.
    actions_.Enter(state_);
    RecordChange(id_, from, state_);
  }
  ZUN_LOGI(
      "zun handle event %{public}d, info1 is %{public}d, info2 is %{public}d, "
      "state from %{public}d-%{public}d-%{public}d to %{public}d-%{public}d-%{public}d",
      event.type, event.info1, event.info2, from.l1State, from.l2State, from.l3State,
      state_.l1State, state_.l2State, state_.l3State);
}

}  // namespace Tonmerk::Zun
