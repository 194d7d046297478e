#pragma once

#include <cstdint>
#include <memory>

#include "backend/npu/nnet_computer.h"

namespace Tonmerk::Speech::Utils {

// The values of the configuration key "NnetComputeType".
enum NnetComputeType : int32_t {
  NNET_COMPUTE_TYPE_NPU = 0,
  NNET_COMPUTE_TYPE_CPU = 1,  // Refused: networks run only on the NPU.
};

class ZunNnetComputerFactory {
 public:
  // A computer from the process's pool, to be given back with UnInit. Empty when the pool is used
  // up or `computeType` is not NNET_COMPUTE_TYPE_NPU. `libType` is only logged. Any thread.
  static std::shared_ptr<INnetComputer> CreateZunNnetComputer(int32_t computeType, int32_t libType);
};

}  // namespace Tonmerk::Speech::Utils
