/*
 * Keeps a fixed table of slots for NPU computers. AllocInst takes the lowest free slot and gives
 * the new computer that number and a listener; once the listener's ReleaseInst is called with the
 * number, a later AllocInst can use the slot again. Both work on one pool under its mutex, which
 * is not recursive, so ReleaseInst must not be called while AllocInst is still building a
 * computer.
 */
#include "backend/npu/zun_nnet_computer_client.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <type_traits>

#include "backend/npu/npu_nnet_computer.h"
#include "platform/log.h"
#include "utils/make_shared.h"

namespace Tonmerk::Speech::Utils {
namespace {

constexpr char kLogTag[] = "ZunNnetComputerClient";
constexpr char kComputerLogTag[] = "NpuNnetComputer";

// A slot's index is the id of the computer that has it.
struct InstancePool {
  std::mutex mutex;
  std::array<bool, ZunNnetComputerClient::kMaxInstances> taken = {};
  size_t size = 0;  // How many slots have ever been used.
};

// A worker that the NPU held up may give its slot back while the process is exiting.
static_assert(std::is_trivially_destructible_v<InstancePool>);
constinit InstancePool npuInstancePool;

class ZunNnetComputeListener final : public NpuNetComputerListener {
 public:
  void ReleaseInst(uint32_t id) override {
    const std::scoped_lock lock(npuInstancePool.mutex);
    // An id equal to the size is refused too: with size 3, only slots 0 to 2 were ever given out.
    // As the size stays within kMaxInstances, this also keeps the index inside the array.
    if (id >= npuInstancePool.size) {
      ZUN_LOGW("npuInstanceId [%{public}u] is bigger than size [%{public}zu]", id,
               npuInstancePool.size);
      return;
    }
    ZUN_LOGI("release the %{public}u zun npu", id);
    npuInstancePool.taken[id] = false;
  }
};

}  // namespace

std::shared_ptr<INnetComputer> ZunNnetComputerClient::AllocInst() {
  auto listener = MakeSharedNoThrow<ZunNnetComputeListener>();
  if (!listener) {
    ZUN_LOGE("computerListener is nullptr");
    return nullptr;
  }

  InstancePool& pool = npuInstancePool;
  const std::scoped_lock lock(pool.mutex);
  // With slots 0 and 2 taken this gives 1; with none free, find returns the end, which gives
  // kMaxInstances.
  const auto id = static_cast<uint32_t>(std::ranges::find(pool.taken, false) - pool.taken.begin());
  if (id == kMaxInstances) {
    ZUN_LOG(kWarning, kComputerLogTag, "computer size exceed max size");
    return nullptr;
  }
  auto computer = MakeSharedNoThrow<NpuNnetComputer>(id, std::move(listener));
  if (!computer) {
    ZUN_LOG(kError, kComputerLogTag, "NpuNnetComputer allocate memory failed");
    return nullptr;
  }

  // Marked only once the computer exists, so a failed allocation leaves nothing to undo.
  pool.taken[id] = true;
  if (id < pool.size) {
    ZUN_LOG(kInfo, kComputerLogTag, "the %{public}d npu inst is available", id);
  } else {
    pool.size = id + 1;
    ZUN_LOG(kInfo, kComputerLogTag, "g_npuComputers size %{public}zu change", pool.size);
  }
  return computer;
}

}  // namespace Tonmerk::Speech::Utils
