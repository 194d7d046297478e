#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/engine_config.h"
#include "config/i_zun_state_observer.h"
#include "state/zun_state_event.h"
#include "state/zun_state_info.h"
#include "state/zun_timer_mgr.h"

namespace Tonmerk::Zun {

// The way into the state machine: components post what happened, and observers learn the state.
//
// Safe from any thread. One lock covers an event together with its notifications, so every observer
// sees the same states in the same order. In return, no operation may be called from an observer's
// UpdateState or GetZunId, nor while holding a lock that either of them takes.
class ZunStateManager final : private ITimerObserver {
 public:
  explicit ZunStateManager(ZunTimerMgr::Clock clock = ZunTimerMgr::WallClock);
  ~ZunStateManager() override;

  // Takes up the state of the engine `id` from its history. False when it has one here already, or
  // without a configuration.
  bool AddZunStateInfo(const ZunId& id, const std::optional<StateConfig>& config,
                       const std::string& text);
  void RemoveZunStateInfo(const ZunId& id);

  // An observer is kept alive while it is attached, and is not called once Detach has returned.
  void Attach(const std::shared_ptr<IZunStateObserver>& observer);
  void Detach(const std::shared_ptr<IZunStateObserver>& observer);

  // Runs the event and then tells the observers of its engine, even if the state stays the same.
  // All of it happens on the calling thread.
  void SetEvent(const ZunStateEvent& event);

  // Runs the timers that are due now, rather than within the next second.
  void CheckTimers() { timerMgr_.CheckTimers(); }

 private:
  void OnTimerEvent(int32_t type, int32_t id, const ZunId& zunId) override;

  ZunTimerMgr timerMgr_;

  std::mutex mutex_;
  std::list<ZunStateInfo> stateInfos_;
  std::vector<std::shared_ptr<IZunStateObserver>> observers_;  // In the order of attaching.
};

}  // namespace Tonmerk::Zun
