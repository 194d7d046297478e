#include "utils/id_allocator.h"

#include "platform/log.h"

namespace Tonmerk::Speech::Utils {
namespace {
constexpr char kLogTag[] = "IdAllocator";
}  // namespace

uint32_t IdAllocator::AllocId() {
  const std::scoped_lock lock(mutex_);
  for (uint32_t id = 1; id < taken_.size(); ++id) {
    if (!taken_[id]) {
      taken_[id] = true;
      return id;
    }
  }
  return ID_ALLOCATOR_NO_ID;
}

uint32_t IdAllocator::AllocId(uint32_t id) {
  const std::scoped_lock lock(mutex_);
  if (id >= taken_.size()) {
    ZUN_LOGW("invalid id %{public}u", id);
    return ID_ALLOCATOR_NO_ID;
  }
  if (taken_[id]) {
    ZUN_LOGE("id(%{public}u) is already used", id);
    return ID_ALLOCATOR_NO_ID;
  }
  taken_[id] = true;
  return id;
}

void IdAllocator::ReleaseId(uint32_t id) {
  const std::scoped_lock lock(mutex_);
  if (id >= taken_.size()) {
    ZUN_LOGW("try to release invalid id %{public}d", static_cast<int32_t>(id));
    return;
  }
  ZUN_LOGI("release id %{public}u", id);
  taken_[id] = false;
}

}  // namespace Tonmerk::Speech::Utils
