// The TEE behind the client library. It is a shared object of its own, so that a process has one,
// which a test can reach before the client library is loaded. Any thread may call it.
#pragma once

#include "zun/export.h"
#include "zun/tee_client.h"

namespace Tonmerk::Sim::TeeService {

ZUN_EXPORT bool IsHidden(const char* symbol);

// Each has the type of the TEE client function of its name.
ZUN_EXPORT decltype(TEEC_InitializeContext) InitializeContext;
ZUN_EXPORT decltype(TEEC_FinalizeContext) FinalizeContext;
ZUN_EXPORT decltype(TEEC_OpenSession) OpenSession;
ZUN_EXPORT decltype(TEEC_CloseSession) CloseSession;
ZUN_EXPORT decltype(TEEC_InvokeCommand) InvokeCommand;
ZUN_EXPORT decltype(TEEC_RequestCancellation) RequestCancellation;
ZUN_EXPORT decltype(TEEC_RegisterSharedMemory) RegisterSharedMemory;
ZUN_EXPORT decltype(TEEC_AllocateSharedMemory) AllocateSharedMemory;
ZUN_EXPORT decltype(TEEC_ReleaseSharedMemory) ReleaseSharedMemory;
ZUN_EXPORT decltype(TEEC_GetTEEVersion) GetTEEVersion;
ZUN_EXPORT decltype(TEEC_SendSecfile) SendSecfile;

}  // namespace Tonmerk::Sim::TeeService
