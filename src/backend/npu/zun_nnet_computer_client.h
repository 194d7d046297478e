#pragma once

#include <cstddef>
#include <memory>

#include "backend/npu/nnet_computer.h"

namespace Tonmerk::Speech::Utils {

// The way into the process's pool of NPU computers.
class ZunNnetComputerClient {
 public:
  static constexpr size_t kMaxInstances = 30;

  // A new computer in the lowest free slot, which stays taken until its UnInit. Empty when every
  // slot is taken. Safe from any thread.
  static std::shared_ptr<INnetComputer> AllocInst();
};

}  // namespace Tonmerk::Speech::Utils
