#pragma once

#include <cstdint>

#include "backend/npu/computer_config.h"

namespace Tonmerk::Speech::Utils {

// Drives one network through one NPU library. A new back-end has loaded nothing, and one that is
// destroyed unloads what it holds. It has no lock: one thread at a time may call it.
class INpuImplementor {
 public:
  virtual ~INpuImplementor() = default;

  // Both succeed at once when there is nothing left to load.
  virtual NnetComputeStatus LoadLibrary() = 0;
  virtual NnetComputeStatus LoadNpu() = 0;

  // Copies `inputs` into the network's tensors, which they must match in number and size.
  virtual NnetComputeStatus AcceptInput(const NnetInputs& inputs) = 0;
  // Answers the library's own result, which is 0 on success.
  virtual int32_t RunNpu() = 0;
  // Appends a copy of each output tensor.
  virtual NnetComputeStatus GetOutput(NnetOutputs& outputs) = 0;

  // Both are safe when nothing is loaded.
  virtual void UnloadNpu() = 0;
  virtual void UnloadLibrary() = 0;
};

}  // namespace Tonmerk::Speech::Utils
