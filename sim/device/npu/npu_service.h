// The AI service behind both NPU libraries. It is a shared object of its own, so that a process has
// one, which outlasts the closing and reopening of the libraries. Any thread may call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "backend/npu/npu_library_api.h"
#include "device/npu/network.h"
#include "device/npu/npu_control.h"
#include "zun/export.h"

namespace Tonmerk::Sim {

// The base of everything that a library hands out: it is counted for as long as it lives.
struct ZUN_EXPORT NpuObject {
  NpuObject();
  ~NpuObject();
  NpuObject(const NpuObject&) = delete;
  NpuObject& operator=(const NpuObject&) = delete;
};

}  // namespace Tonmerk::Sim

namespace Tonmerk::Speech::Utils {

struct NpuModelManager : Sim::NpuObject {
  std::string modelName;
  std::optional<Sim::Network> network;
  int restartsBeforeLoad = 0;
};

struct NpuTensor : Sim::NpuObject {
  std::vector<float> values;
};

}  // namespace Tonmerk::Speech::Utils

namespace Tonmerk::Sim::NpuService {

using Speech::Utils::NpuModelManager;
using Speech::Utils::NpuTensor;

// Counts the call and holds it while it is stalled. Answers its failure, or 0 if it may go ahead.
ZUN_EXPORT int32_t Enter(NpuCall call);
ZUN_EXPORT bool IsHidden(const char* symbol);

ZUN_EXPORT NpuModelManager* CreateManager();
ZUN_EXPORT int32_t LoadBytes(NpuModelManager* manager, const char* name, std::string_view bytes);
ZUN_EXPORT int32_t LoadFile(NpuModelManager* manager, const char* name, const char* path);
ZUN_EXPORT int32_t Unload(NpuModelManager* manager);
ZUN_EXPORT void DestroyManager(NpuModelManager* manager);

// How many floats go into a network, and how many come out.
struct TensorSizes {
  int32_t input;
  int32_t output;
};
ZUN_EXPORT std::optional<TensorSizes> GetTensorSizes(NpuModelManager* manager, const char* name);

ZUN_EXPORT NpuTensor* CreateTensor(int32_t floats);
ZUN_EXPORT void* GetTensorMemory(NpuTensor* tensor);
ZUN_EXPORT int32_t GetTensorBytes(NpuTensor* tensor);
ZUN_EXPORT void DestroyTensor(NpuTensor* tensor);

ZUN_EXPORT int32_t Run(NpuModelManager* manager, NpuTensor** inputs, int32_t inputCount,
                       NpuTensor** outputs, int32_t outputCount, uint32_t timeout,
                       const char* name);

}  // namespace Tonmerk::Sim::NpuService

// Exports `function` under the name `symbol`, with the type of `entry` in a back-end's table. It is
// an indirect function, so dlsym asks at every look-up, and a test can have the answer be null.
// NOLINTBEGIN(bugprone-macro-parentheses): `symbol` is a name being declared.
#define ZUN_SIM_NPU_EXPORT(symbol, entry, function)                              \
  extern "C" decltype(entry) Resolve##symbol() {                                 \
    return ::Tonmerk::Sim::NpuService::IsHidden(#symbol) ? nullptr : (function); \
  }                                                                              \
  extern "C" ZUN_EXPORT std::remove_pointer_t<decltype(entry)> symbol            \
      __attribute__((ifunc("Resolve" #symbol)))
// NOLINTEND(bugprone-macro-parentheses)
