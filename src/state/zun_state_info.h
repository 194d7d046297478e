#pragma once

#include <string>

#include "config/zun_state.h"
#include "state/zun_state_actions.h"
#include "state/zun_state_event.h"

namespace Tonmerk::Zun {

// The state of one engine. It starts where the history of the engine's data directory left off, and
// records each change there. Its timer ends with it. One thread at a time.
class ZunStateInfo {
 public:
  ZunStateInfo(const ZunId& id, const StateConfig& config, ZunTimerMgr& timerMgr,
               const std::string& text);

  const ZunId& Id() const { return id_; }
  const ZunState& State() const { return state_; }

  void HandleEvent(const ZunStateEvent& event);

 private:
  const ZunId id_;
  ZunState state_;
  ZunStateActions actions_;
};

}  // namespace Tonmerk::Zun
