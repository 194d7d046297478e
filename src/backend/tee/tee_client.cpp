#include "zun/tee_client.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "backend/tee/teec_loader.h"
#include "platform/device_path.h"

namespace {

using Tonmerk::Platform::DevicePath;
using Tonmerk::Zun::TeecApi;
using Tonmerk::Zun::TeecLoader;

// Null until a load has succeeded, so that nobody calls into a library that is being closed again.
constinit std::atomic<const TeecApi*> loadedApi = nullptr;

bool Load(const char* caller) noexcept {
  try {
    // Never destroyed: other threads may still be inside the library while the process exits.
    static auto* const loader = new TeecLoader({DevicePath("/system/lib64/libteec.zelkor.so"),
                                                DevicePath("/vendor/lib64/libteec_vendor.so")});
    if (const TeecApi* const api = loader->GetTeecApiSymbol()) {
      loadedApi = api;
      return true;
    }
  } catch (const std::bad_alloc&) {
    // Reported like any other failure: the caller may be written in C.
  }
  std::printf("%s: get teec api symbol failed!\n", caller);
  return false;
}

// The library's function, or null after saying that there is none.
template <typename Function>
Function* Find(Function* TeecApi::*entry, const char* entryName, const char* caller) {
  const TeecApi* const api = loadedApi;
  Function* const function = api != nullptr ? api->*entry : nullptr;
  if (function == nullptr) std::printf("%s: %s is null!\n", caller, entryName);
  return function;
}

}  // namespace

#define ZUN_FIND_TEEC(entry) Find(&TeecApi::entry, #entry, __func__)

TEEC_Result TEEC_InitializeContext(const char* name, TEEC_Context* context) {
  auto* const function = Load(__func__) ? ZUN_FIND_TEEC(initializeContextFn) : nullptr;
  return function != nullptr ? function(name, context) : TEEC_ERROR_GENERIC;
}

void TEEC_FinalizeContext(TEEC_Context* context) {
  if (auto* const function = ZUN_FIND_TEEC(finalizeContextFn)) function(context);
}

TEEC_Result TEEC_OpenSession(TEEC_Context* context, TEEC_Session* session, const TEEC_UUID* uuid,
                             uint32_t connectionMethod, const void* connectionData,
                             TEEC_Operation* operation, uint32_t* returnOrigin) {
  auto* const function = ZUN_FIND_TEEC(openSessionFn);
  if (function == nullptr) return TEEC_ERROR_GENERIC;
  return function(context, session, uuid, connectionMethod, connectionData, operation,
                  returnOrigin);
}

void TEEC_CloseSession(TEEC_Session* session) {
  if (auto* const function = ZUN_FIND_TEEC(closeSessionFn)) function(session);
}

TEEC_Result TEEC_InvokeCommand(TEEC_Session* session, uint32_t commandId, TEEC_Operation* operation,
                               uint32_t* returnOrigin) {
  auto* const function = ZUN_FIND_TEEC(invokeCommandFn);
  if (function == nullptr) return TEEC_ERROR_GENERIC;
  return function(session, commandId, operation, returnOrigin);
}

void TEEC_RequestCancellation(TEEC_Operation* operation) {
  if (auto* const function = ZUN_FIND_TEEC(requestCancellationFn)) function(operation);
}

TEEC_Result TEEC_RegisterSharedMemory(TEEC_Context* context, TEEC_SharedMemory* sharedMemory) {
  auto* const function = ZUN_FIND_TEEC(registerSharedMemoryFn);
  return function != nullptr ? function(context, sharedMemory) : TEEC_ERROR_GENERIC;
}

TEEC_Result TEEC_AllocateSharedMemory(TEEC_Context* context, TEEC_SharedMemory* sharedMemory) {
  auto* const function = ZUN_FIND_TEEC(allocateSharedMemoryFn);
  return function != nullptr ? function(context, sharedMemory) : TEEC_ERROR_GENERIC;
}

void TEEC_ReleaseSharedMemory(TEEC_SharedMemory* sharedMemory) {
  if (auto* const function = ZUN_FIND_TEEC(releaseSharedMemoryFn)) function(sharedMemory);
}

uint32_t TEEC_GetTEEVersion() {
  auto* const function = Load(__func__) ? ZUN_FIND_TEEC(getTEEVersionFn) : nullptr;
  return function != nullptr ? function() : 0;
}

TEEC_Result TEEC_SendSecfile(const char* path, TEEC_Session* session) {
  auto* const function = ZUN_FIND_TEEC(sendSecfileFn);
  return function != nullptr ? function(path, session) : TEEC_ERROR_GENERIC;
}
