#include "device/npu/npu_service.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace Tonmerk::Sim {
namespace {

constexpr int32_t kRefused = -1;

// What is to go wrong with one kind of call.
struct Fault {
  int32_t result = 0;
  std::optional<int> onlyAtCount;
  bool stalls = false;
};

struct Faults {
  std::map<NpuCall, Fault> calls;
  std::optional<float> spoiltValue;
  std::set<std::string, std::less<>> hiddenSymbols;
};

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  Faults faults;
  std::map<NpuCall, int> counts;
  int stalledCalls = 0;
  int liveObjects = 0;
  int restarts = 0;
  int32_t restartResult = 0;
};

// Holds the state's lock, and wakes whoever waits for a change when it lets go.
class Locked {
 public:
  Locked() : lock_(Get().mutex) {}
  ~Locked() { Get().changed.notify_all(); }

  State* operator->() const { return &Get(); }
  void WaitUntil(auto condition) {
    Get().changed.notify_all();
    Get().changed.wait(lock_, condition);
  }

 private:
  // Never destroyed: a worker may still be on its way out of a run while the process exits.
  static State& Get() {
    static State& state = *new State;
    return state;
  }

  std::unique_lock<std::mutex> lock_;
};

void Reset() {
  const Locked state;
  state->faults = {};
  state->counts.clear();
}

}  // namespace

NpuControl::NpuControl() { Reset(); }

NpuControl::~NpuControl() { Reset(); }

void NpuControl::Fail(NpuCall call, int32_t result) {
  Locked()->faults.calls[call] = {.result = result};
}

void NpuControl::FailNth(NpuCall call, int nth, int32_t result) {
  const Locked state;
  state->faults.calls[call] = {.result = result, .onlyAtCount = state->counts[call] + nth};
}

void NpuControl::Stall(NpuCall call) { Locked()->faults.calls[call].stalls = true; }

void NpuControl::WaitUntilStalled() {
  Locked state;
  state.WaitUntil([&] { return state->stalledCalls > 0; });
}

void NpuControl::Restart(int32_t result) {
  const Locked state;
  ++state->restarts;
  state->restartResult = result;
}

void NpuControl::SpoilOutput(float value) { Locked()->faults.spoiltValue = value; }

void NpuControl::HideSymbol(const std::string& name) {
  Locked()->faults.hiddenSymbols.insert(name);
}

void NpuControl::Heal() {
  Locked state;
  state->faults = {};
  // A stall that is set up straight afterwards must not catch the same calls again.
  state.WaitUntil([&] { return state->stalledCalls == 0; });
}

int NpuControl::Count(NpuCall call) const { return Locked()->counts[call]; }

int NpuControl::LiveObjects() const { return Locked()->liveObjects; }

void NpuControl::WaitUntilNoLiveObjects() const {
  Locked state;
  state.WaitUntil([&] { return state->liveObjects == 0; });
}

NpuObject::NpuObject() { ++Locked()->liveObjects; }

NpuObject::~NpuObject() { --Locked()->liveObjects; }

namespace NpuService {

int32_t Enter(NpuCall call) {
  Locked state;
  const int count = ++state->counts[call];
  const Fault fault = state->faults.calls[call];
  if (fault.stalls) {
    ++state->stalledCalls;
    state.WaitUntil([&] { return !state->faults.calls[call].stalls; });
    --state->stalledCalls;
  }
  return fault.onlyAtCount.value_or(count) == count ? fault.result : 0;
}

bool IsHidden(const char* symbol) { return Locked()->faults.hiddenSymbols.contains(symbol); }

NpuModelManager* CreateManager() {
  return Enter(NpuCall::kCreateManager) == 0 ? new NpuModelManager : nullptr;
}

int32_t LoadBytes(NpuModelManager* manager, const char* name, std::string_view bytes) {
  if (const int32_t failure = Enter(NpuCall::kLoad)) return failure;
  manager->modelName = name;
  manager->network = ParseNetwork(bytes);
  manager->restartsBeforeLoad = Locked()->restarts;
  return manager->network ? 0 : kRefused;
}

int32_t LoadFile(NpuModelManager* manager, const char* name, const char* path) {
  std::ostringstream bytes;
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
  return TensorSizes{network.frames * network.dim, *OutputSize(network)};
}

NpuTensor* CreateTensor(int32_t floats) {
  if (Enter(NpuCall::kCreateTensor) != 0) return nullptr;
  auto* tensor = new NpuTensor;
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
            int32_t outputCount, uint32_t /*timeout*/, const char* name) {
  if (const int32_t failure = Enter(NpuCall::kRun)) return failure;
  if (!manager->network || manager->modelName != name || inputCount != 1 || outputCount != 1) {
    return kRefused;
  }
  std::vector<float> result = Evaluate(*manager->network, inputs[0]->values);
  if (result.size() != outputs[0]->values.size()) return kRefused;

  const Locked state;
  if (manager->restartsBeforeLoad != state->restarts) return state->restartResult;
  result.back() = state->faults.spoiltValue.value_or(result.back());
  std::ranges::copy(result, outputs[0]->values.begin());
  return 0;
}

}  // namespace NpuService
}  // namespace Tonmerk::Sim
