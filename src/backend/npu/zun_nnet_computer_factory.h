#pragma once

#include <cstdint>
#include <memory>

#include "backend/npu/nnet_computer.h"
#include "config/zun_types.h"

namespace Tonmerk::Speech::Utils {

class ZunNnetComputerFactory {
 public:
  // A computer from the process's pool, to be given back with UnInit. Empty when the pool is used
  // up or `computeType` is not NNET_COMPUTE_TYPE_NPU. `libType` is only logged. Any thread.
  static std::shared_ptr<INnetComputer> CreateZunNnetComputer(int32_t computeType, int32_t libType);
};

}  // namespace Tonmerk::Speech::Utils
