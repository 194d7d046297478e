#pragma once

#include <mutex>

#include "config/zun_state.h"

namespace Tonmerk::Zun {

// The base of everything that follows an engine's state. It keeps the last change under a lock of
// its own, so a subclass may read it on any thread while the state manager delivers the next one.
class IZunStateObserver {
 public:
  struct Snapshot {
    ZunState originalState;  // Before the last change delivered.
    ZunState currentState;   // After it.
  };

  IZunStateObserver() = default;
  IZunStateObserver(const IZunStateObserver&) = delete;
  IZunStateObserver& operator=(const IZunStateObserver&) = delete;
  virtual ~IZunStateObserver() = default;

  // Called on the thread that raised a state event, also when `from` equals `to`. An override that
  // wants the states kept calls this one.
  virtual void UpdateState(const ZunId& /*id*/, const ZunState& from, const ZunState& to) {
    const std::scoped_lock lock(stateMutex_);
    states_ = {from, to};
  }

  // The engine that this observer belongs to.
  virtual ZunId GetZunId() const = 0;

  // Both are 0-0-0 until the first UpdateState. Take one copy for one decision.
  Snapshot States() const {
    const std::scoped_lock lock(stateMutex_);
    return states_;
  }
  ZunState CurrentState() const { return States().currentState; }

 private:
  mutable std::mutex stateMutex_;
  Snapshot states_;
};

}  // namespace Tonmerk::Zun
