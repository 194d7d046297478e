// The device's TEE client library.
#include "device/tee/tee_service.h"

// An indirect function, so dlsym asks at every look-up, and a test can have the answer be null.
#define ZUN_SIM_TEE_EXPORT(name)                                       \
  extern "C" decltype(&TEEC_##name) Resolve##name() {                  \
    namespace Service = Tonmerk::Sim::TeeService;                      \
    return Service::IsHidden("TEEC_" #name) ? nullptr : Service::name; \
  }                                                                    \
  extern "C" decltype(TEEC_##name) TEEC_##name __attribute__((ifunc("Resolve" #name)))

ZUN_SIM_TEE_EXPORT(InitializeContext);
ZUN_SIM_TEE_EXPORT(FinalizeContext);
ZUN_SIM_TEE_EXPORT(OpenSession);
ZUN_SIM_TEE_EXPORT(CloseSession);
ZUN_SIM_TEE_EXPORT(InvokeCommand);
ZUN_SIM_TEE_EXPORT(RequestCancellation);
ZUN_SIM_TEE_EXPORT(RegisterSharedMemory);
ZUN_SIM_TEE_EXPORT(AllocateSharedMemory);
ZUN_SIM_TEE_EXPORT(ReleaseSharedMemory);
ZUN_SIM_TEE_EXPORT(GetTEEVersion);
ZUN_SIM_TEE_EXPORT(SendSecfile);
