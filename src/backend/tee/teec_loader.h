#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "backend/shared_library.h"
#include "zun/tee_client.h"

namespace Tonmerk::Zun {

// The functions of a TEE client library.
struct TeecApi {
  decltype(&TEEC_InitializeContext) initializeContextFn;
  decltype(&TEEC_FinalizeContext) finalizeContextFn;
  decltype(&TEEC_OpenSession) openSessionFn;
  decltype(&TEEC_CloseSession) closeSessionFn;
  decltype(&TEEC_InvokeCommand) invokeCommandFn;
  decltype(&TEEC_RegisterSharedMemory) registerSharedMemoryFn;
  decltype(&TEEC_AllocateSharedMemory) allocateSharedMemoryFn;
  decltype(&TEEC_ReleaseSharedMemory) releaseSharedMemoryFn;
  decltype(&TEEC_RequestCancellation) requestCancellationFn;
  decltype(&TEEC_GetTEEVersion) getTEEVersionFn;  // Optional.
  decltype(&TEEC_SendSecfile) sendSecfileFn;      // Optional.
};

// Loads a TEE client library once and keeps it. Safe to use from any thread. Reports on standard
// output rather than in the log.
class TeecLoader {
 public:
  // The first of `candidates` that opens is the library.
  explicit TeecLoader(std::vector<std::string> candidates) : candidates_(std::move(candidates)) {}

  // The library's functions, loaded now or earlier; they stay as long as the loader. Null, with the
  // library closed again, when none opens or it lacks a function that is not optional. The next
  // call then tries again.
  const TeecApi* GetTeecApiSymbol();

 private:
  const std::vector<std::string> candidates_;
  std::mutex loadMutex_;
  Speech::Utils::SharedLibrary library_;
  TeecApi api_{};
};

}  // namespace Tonmerk::Zun
