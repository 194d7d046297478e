#pragma once

#include <memory>

#include "backend/npu/npu_implementor.h"

namespace Tonmerk::Speech::Utils {

class NpuImplementorFactory {
 public:
  // The back-end that `config` asks for, with its own copy of it. Empty for an unknown type.
  static std::shared_ptr<INpuImplementor> CreateNpuImplementor(const ComputerConfig& config);
};

}  // namespace Tonmerk::Speech::Utils
