#pragma once

#include <cstdint>

#include "backend/npu/computer_config.h"

namespace Tonmerk::Speech::Utils {

// Runs one neural network. Call Init once, then load, compute and unload at will, and end with
// UnInit. Any thread may call; requests are served one at a time.
class INnetComputer {
 public:
  virtual ~INnetComputer() = default;

  // Opens the NPU library. The network is loaded later.
  virtual NnetComputeStatus Init(const ComputerConfig& config) = 0;

  virtual NnetComputeStatus LoadModel(int32_t /*loadTimeoutMs*/) { return NNET_COMPUTE_STATUS_OK; }

  // Loads the network unless it is loaded, runs it on `inputs` and appends its results to
  // `outputs`. Neither list is touched after the call has returned, whatever the NPU still does.
  // The values are the network's own: nothing here checks that they are finite.
  virtual NnetComputeStatus Compute(const NnetInputs& inputs, NnetOutputs& outputs,
                                    int32_t runTimeoutMs, int32_t loadTimeoutMs) = 0;

  virtual void UnloadModel() {}

  // Gives the computer's place in the pool back, and so is owed even when Init failed or was never
  // called. Never waits for the NPU. The result callback is not called once this has returned.
  virtual void UnInit() = 0;
};

}  // namespace Tonmerk::Speech::Utils
