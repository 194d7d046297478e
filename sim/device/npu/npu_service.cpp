/*
 * Joins a test's NpuControl to the service functions that load, inspect and run networks, through
 * one fault board and one restart count for the process. The control writes to the board; a
 * service function that can be made to fail calls Enter first, and goes on to the manager or
 * tensor only when that answers 0. Managers and tensors are heap objects that the caller holds
 * until the matching Destroy call. A run needs a manager loaded under the name it gives, and an
 * output tensor of the network's own size.
 */
#include "device/npu/npu_service.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

#include "device/fault_board.h"

namespace Tonmerk::Sim {
namespace {

constexpr int32_t kRefused = -1;
// Both libraries are given this limit on a run, in a unit of their own.
constexpr uint32_t kRunTimeout = 1000;

// Never destroyed: a worker may still be on its way out of a run while the process exits.
FaultBoard<NpuCall, int32_t>& Board() {
  static auto& board = *new FaultBoard<NpuCall, int32_t>;
  return board;
}

// A manager notes this count when it is loaded, and Run compares the two. Only the latest result
// is kept, so after two restarts an old network answers with the second one's.
constinit std::atomic<int> restarts = 0;
constinit std::atomic<int32_t> restartResult = 0;

}  // namespace

NpuControl::NpuControl() { Board().Reset(); }
NpuControl::~NpuControl() { Board().Reset(); }

void NpuControl::Fail(NpuCall call, int32_t result) { Board().Fail(call, result); }
void NpuControl::FailNth(NpuCall call, int nth, int32_t result) {
  Board().FailNth(call, nth, result);
}
void NpuControl::Stall(NpuCall call) { Board().Stall(call); }
void NpuControl::StallNth(NpuCall call, int nth) { Board().StallNth(call, nth); }
void NpuControl::WaitUntilStalled() { Board().WaitUntilStalled(); }
void NpuControl::SpoilOutput(float value) { Board().Spoil(value); }
void NpuControl::HideSymbol(const std::string& name) { Board().HideSymbol(name); }
void NpuControl::Heal() { Board().Heal(); }
int NpuControl::Count(NpuCall call) const { return Board().Count(call); }
int NpuControl::LiveObjects() const { return Board().LiveObjects(); }
void NpuControl::WaitUntilNoLiveObjects() const { Board().WaitUntilNoLiveObjects(); }

// A network loaded at count 0 finds 1 after this, and its runs answer `result`. Loading it again
// notes 1, and it runs once more.
void NpuControl::Restart(int32_t result) {
  restartResult = result;  // First, for a run that sees the new count at once.
  ++restarts;
}

NpuObject::NpuObject() { Board().AddLiveObjects(1); }
NpuObject::~NpuObject() { Board().AddLiveObjects(-1); }

namespace NpuService {

int32_t Enter(NpuCall call) { return Board().Enter(call); }

bool IsHidden(const char* symbol) { return Board().IsHidden(symbol); }

NpuModelManager* CreateManager() {
  // The board is asked before anything is made, so a refused call adds no live object.
  return Enter(NpuCall::kCreateManager) == 0 ? new NpuModelManager : nullptr;
}

int32_t LoadBytes(NpuModelManager* manager, const char* name, std::string_view bytes) {
  if (const int32_t failure = Enter(NpuCall::kLoad)) return failure;
  manager->modelName = name;
  // Bytes that do not parse leave the manager without a network, even if it had one. A failure
  // from the board, above, leaves the old one in place.
  manager->network = ParseNetwork(bytes);
  manager->restartsBeforeLoad = restarts;
  return manager->network ? 0 : kRefused;
}

int32_t LoadFile(NpuModelManager* manager, const char* name, const char* path) {
  std::ostringstream bytes;
  // A file that cannot be opened gives no bytes, and ParseNetwork refuses those for want of the
  // mark.
  bytes << std::ifstream(path, std::ios::binary).rdbuf();
  return LoadBytes(manager, name, bytes.view());
}

int32_t Unload(NpuModelManager* manager) {
  const bool wasLoaded = manager->network.has_value();
  manager->network.reset();
  return wasLoaded ? 0 : kRefused;
}

void DestroyManager(NpuModelManager* manager) { delete manager; }

std::optional<TensorSizes> GetTensorSizes(NpuModelManager* manager, const char* name) {
  if (Enter(NpuCall::kGetTensorInfo) != 0 || !manager->network || manager->modelName != name) {
    return std::nullopt;
  }
  const Network& network = *manager->network;
  // OutputSize can be dereferenced because ParseNetwork lets through only networks that have one.
  // With 200 frames of 80 values, the input is 16000 floats.
  return TensorSizes{network.frames * network.dim, *OutputSize(network)};
}

NpuTensor* CreateTensor(int32_t floats) {
  if (Enter(NpuCall::kCreateTensor) != 0) return nullptr;
  auto* tensor = new NpuTensor;
  // The floats start as zeros. Nothing here resizes them later, so the pointer from
  // GetTensorMemory holds until the tensor is destroyed.
  tensor->values.resize(floats);
  return tensor;
}

void* GetTensorMemory(NpuTensor* tensor) {
  return Enter(NpuCall::kGetTensorMemory) == 0 ? tensor->values.data() : nullptr;
}

int32_t GetTensorBytes(NpuTensor* tensor) {
  return static_cast<int32_t>(tensor->values.size() * sizeof(float));
}

void DestroyTensor(NpuTensor* tensor) { delete tensor; }

int32_t Run(NpuModelManager* manager, NpuTensor** inputs, int32_t inputCount, NpuTensor** outputs,
            int32_t outputCount, uint32_t timeout, const char* name) {
  if (const int32_t failure = Enter(NpuCall::kRun)) return failure;
  if (!manager->network || manager->modelName != name || inputCount != 1 || outputCount != 1 ||
      timeout != kRunTimeout) {
    return kRefused;
  }
  std::vector<float> result = Evaluate(*manager->network, inputs[0]->values);
  // The copy below does no check of its own and relies on this one.
  if (result.size() != outputs[0]->values.size()) return kRefused;

  // Asked only after the other checks, so a malformed call is refused as such even after a
  // restart.
  if (manager->restartsBeforeLoad != restarts) return restartResult;
  result.back() = static_cast<float>(Board().SpoiltValue().value_or(result.back()));
  std::ranges::copy(result, outputs[0]->values.begin());
  return 0;
}

}  // namespace NpuService
}  // namespace Tonmerk::Sim
