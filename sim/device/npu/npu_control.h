// A test's hand on the simulated NPU. It needs nothing of the library's internals.
#pragma once

#include <cstdint>
#include <string>

#include "zun/export.h"

namespace Tonmerk::Sim {

// The calls that can be made to go wrong, in the AI runtime and the external library alike.
enum class NpuCall {
  kCreateManager,
  kCreateModelBuffer,  // Only the AI runtime has it.
  kLoad,
  kGetTensorInfo,
  kCreateTensor,
  kGetTensorMemory,
  kRun,
};

// Steers both NPU libraries of this process, and no other process's. The device is healthy, and
// has counted no calls, when a control is made and again when it goes away. One at a time; its
// functions may be called from any thread.
class ZUN_EXPORT NpuControl {
 public:
  NpuControl();
  ~NpuControl();
  NpuControl(const NpuControl&) = delete;
  NpuControl& operator=(const NpuControl&) = delete;

  // Every such call from now on answers `result`, or null where it would answer a pointer.
  void Fail(NpuCall call, int32_t result = -1);
  // Only the `nth` from now does; 1 is the next.
  void FailNth(NpuCall call, int nth, int32_t result = -1);

  // Such calls block until Heal. A stalled run reads its input only once it goes on.
  void Stall(NpuCall call);
  // Only the `nth` such call from now does; 1 is the next.
  void StallNth(NpuCall call, int nth);
  void WaitUntilStalled();

  // Restarts the AI service: networks loaded before now answer every run with `result`, -19 or -20.
  void Restart(int32_t result);

  // Runs succeed, with `value` (not a number, say) as the last value of their output.
  void SpoilOutput(float value);

  // dlsym finds no function of this name from now on.
  void HideSymbol(const std::string& name);

  // Ends every failure and stall, spoilt output and hidden symbol. A restart cannot be undone.
  void Heal();

  // How often the call has been made, whatever came of it.
  int Count(NpuCall call) const;

  // The managers, tensors and records that have been handed out and not yet given back.
  int LiveObjects() const;
  void WaitUntilNoLiveObjects() const;
};

}  // namespace Tonmerk::Sim
