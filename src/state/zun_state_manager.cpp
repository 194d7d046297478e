#include "state/zun_state_manager.h"

#include <algorithm>
#include <utility>

#include "platform/log.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN ZunStateManager";

constexpr int32_t kMaxTimers = 10;

}  // namespace

ZunStateManager::ZunStateManager(ZunTimerMgr::Clock clock)
    : timerMgr_(kMaxTimers, "ZunStateThread", std::move(clock)) {
  timerMgr_.Start(*this);
}

// The timer thread uses every other member, so it ends before any of them does.
ZunStateManager::~ZunStateManager() { timerMgr_.Stop(); }

bool ZunStateManager::AddZunStateInfo(const ZunId& id, const std::optional<StateConfig>& config,
                                      const std::string& text) {
  if (!config) {
    ZUN_LOGE("add state info failed, state config is null");
    return false;
  }
  const std::scoped_lock lock(mutex_);
  if (std::ranges::find(stateInfos_, id, &ZunStateInfo::Id) != stateInfos_.end()) {
    ZUN_LOGW("state id %{public}s already exists", id.id);
    return false;
  }
  stateInfos_.emplace_back(id, *config, timerMgr_, text);
  return true;
}

void ZunStateManager::RemoveZunStateInfo(const ZunId& id) {
  const std::scoped_lock lock(mutex_);
  stateInfos_.remove_if([&id](const ZunStateInfo& info) { return info.Id() == id; });
}

void ZunStateManager::Attach(const std::shared_ptr<IZunStateObserver>& observer) {
  if (!observer) {
    ZUN_LOGE("invalid observer");
    return;
  }
  const std::scoped_lock lock(mutex_);
  if (std::ranges::find(observers_, observer) == observers_.end()) observers_.push_back(observer);
}

void ZunStateManager::Detach(const std::shared_ptr<IZunStateObserver>& observer) {
  const std::scoped_lock lock(mutex_);
  std::erase(observers_, observer);
}

void ZunStateManager::SetEvent(const ZunStateEvent& event) {
  const std::scoped_lock lock(mutex_);
  const auto info = std::ranges::find(stateInfos_, event.id, &ZunStateInfo::Id);
  if (info == stateInfos_.end()) {
    ZUN_LOGE("event id %{public}s invalid", event.id.id);
    return;
  }
  const ZunState from = info->State();
  info->HandleEvent(event);
  for (const auto& observer : observers_) {
    if (observer->GetZunId() == event.id) observer->UpdateState(event.id, from, info->State());
  }
}

void ZunStateManager::OnTimerEvent(int32_t type, int32_t id, const ZunId& zunId) {
  SetEvent({.id = zunId, .type = ZUN_EVENT_TIMER_EXPIRED, .info1 = type, .info2 = id});
}

}  // namespace Tonmerk::Zun
