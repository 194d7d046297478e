#include "backend/tee/teec_loader.h"

#include <algorithm>
#include <cstdio>

namespace Tonmerk::Zun {

const TeecApi* TeecLoader::GetTeecApiSymbol() {
  const char* const self = __func__;
  const std::scoped_lock lock(loadMutex_);
  if (library_.IsOpen()) return &api_;

  const auto opens = [this](const std::string& path) { return library_.Open(path); };
  if (std::ranges::none_of(candidates_, opens)) {
    std::printf("%s: dlopen libteec failed\n", self);
    return nullptr;
  }

  const auto require = [this, self](const char* name, auto& function) {
    if (library_.Find(name, function)) return true;
    std::printf("%s: get symbol %s failed\n", self, name);
    return false;
  };
  const bool complete = require("TEEC_InitializeContext", api_.initializeContextFn) &&
                        require("TEEC_FinalizeContext", api_.finalizeContextFn) &&
                        require("TEEC_OpenSession", api_.openSessionFn) &&
                        require("TEEC_CloseSession", api_.closeSessionFn) &&
                        require("TEEC_InvokeCommand", api_.invokeCommandFn) &&
                        require("TEEC_RegisterSharedMemory", api_.registerSharedMemoryFn) &&
                        require("TEEC_AllocateSharedMemory", api_.allocateSharedMemoryFn) &&
                        require("TEEC_ReleaseSharedMemory", api_.releaseSharedMemoryFn) &&
                        require("TEEC_RequestCancellation", api_.requestCancellationFn);
  if (!complete) {
    library_.Close();
    return nullptr;
  }
  library_.Find("TEEC_GetTEEVersion", api_.getTEEVersionFn);
  library_.Find("TEEC_SendSecfile", api_.sendSecfileFn);
  return &api_;
}

}  // namespace Tonmerk::Zun
