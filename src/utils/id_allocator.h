#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace Tonmerk::Speech::Utils {

inline constexpr uint32_t ID_ALLOCATOR_NO_ID = 65535;

// Hands out the ids 0 to count - 1. Safe to use from any thread.
class IdAllocator {
 public:
  explicit IdAllocator(uint32_t count) : taken_(count) {}
  virtual ~IdAllocator() = default;

  // Takes the lowest free id above 0. ID_ALLOCATOR_NO_ID when there is none.
  uint32_t AllocId();

  // Takes just `id`, which may be 0. ID_ALLOCATOR_NO_ID when it is taken or out of range.
  uint32_t AllocId(uint32_t id);

  void ReleaseId(uint32_t id);

 private:
  std::mutex mutex_;
  std::vector<bool> taken_;
};

}  // namespace Tonmerk::Speech::Utils
