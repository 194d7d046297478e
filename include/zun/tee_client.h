/* The GlobalPlatform TEE client functions, for C and C++.
 *
 * libzun.so does not link a TEE client library. It exports these functions itself, and each hands
 * its arguments unchanged to the function of the same name in the device's library, which the first
 * TEEC_InitializeContext or TEEC_GetTEEVersion loads for the rest of the process. A function that
 * is not available, because nothing is loaded yet or the device lacks it, says so on standard
 * output and answers TEEC_ERROR_GENERIC. All may be called from any thread.
 *
 * The records below pass through to the device's library, so a port must lay them out as that
 * library does. */
#ifndef ZUN_TEE_CLIENT_H_
#define ZUN_TEE_CLIENT_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "zun/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t TEEC_Result;

#define TEEC_SUCCESS 0x00000000U
#define TEEC_ERROR_GENERIC 0xFFFF0000U
#define TEEC_ERROR_BAD_PARAMETERS 0xFFFF0006U
#define TEEC_ERROR_BAD_STATE 0xFFFF0007U
#define TEEC_ERROR_ITEM_NOT_FOUND 0xFFFF0008U
#define TEEC_ERROR_NOT_SUPPORTED 0xFFFF000AU
#define TEEC_ERROR_OUT_OF_MEMORY 0xFFFF000CU
#define TEEC_ERROR_TARGET_DEAD 0xFFFF3024U

/* Where a result came from. */
enum {
  TEEC_ORIGIN_API = 1,
  TEEC_ORIGIN_COMMS = 2,
  TEEC_ORIGIN_TEE = 3,
  TEEC_ORIGIN_TRUSTED_APP = 4
};

/* The kinds of parameter that the engine's commands use. */
enum {
  TEEC_NONE = 0x0,
  TEEC_VALUE_INPUT = 0x1,
  TEEC_MEMREF_TEMP_INPUT = 0x5,
  TEEC_MEMREF_TEMP_OUTPUT = 0x6,
  TEEC_MEMREF_PARTIAL_INPUT = 0xD,
  TEEC_MEMREF_PARTIAL_OUTPUT = 0xE
};

/* Which way a block of shared memory may travel. */
enum { TEEC_MEM_INPUT = 1, TEEC_MEM_OUTPUT = 2 };

/* An operation's `paramTypes`: four bits for each parameter, the first one lowest. */
#define TEEC_PARAM_TYPES(first, second, third, fourth) \
  ((first) | ((second) << 4) | ((third) << 8) | ((fourth) << 12))

typedef struct {
  uint32_t timeLow;
  uint16_t timeMid;
  uint16_t timeHiAndVersion;
  uint8_t clockSeqAndNode[8];
} TEEC_UUID;

/* Room for the device's library to keep its own state in a record. */
typedef struct {
  uint64_t words[16];
} TEEC_LibraryState;

typedef struct {
  const char* taPath; /* The trusted application's image; set before a session is opened. */
  TEEC_LibraryState state;
} TEEC_Context;

typedef struct {
  TEEC_LibraryState state;
} TEEC_Session;

typedef struct {
  void* buffer;
  size_t size;
  uint32_t flags;
  bool isAllocated; /* `buffer` exists already. */
  TEEC_Context* context;
  TEEC_LibraryState state;
} TEEC_SharedMemory;

typedef struct {
  void* buffer;
  size_t size;
} TEEC_TempMemoryReference;

typedef struct {
  TEEC_SharedMemory* parent;
  size_t size;
  size_t offset;
} TEEC_RegisteredMemoryReference;

typedef struct {
  uint32_t a;
  uint32_t b;
} TEEC_Value;

typedef union {
  TEEC_RegisteredMemoryReference memref;
  TEEC_TempMemoryReference tmpref;
  TEEC_Value value;
} TEEC_Parameter;

typedef struct {
  uint32_t started;
  uint32_t paramTypes;
  TEEC_Parameter params[4];
  TEEC_LibraryState state;
} TEEC_Operation;

ZUN_EXPORT TEEC_Result TEEC_InitializeContext(const char* name, TEEC_Context* context);
ZUN_EXPORT void TEEC_FinalizeContext(TEEC_Context* context);

ZUN_EXPORT TEEC_Result TEEC_OpenSession(TEEC_Context* context, TEEC_Session* session,
                                        const TEEC_UUID* uuid, uint32_t connectionMethod,
                                        const void* connectionData, TEEC_Operation* operation,
                                        uint32_t* returnOrigin);
ZUN_EXPORT void TEEC_CloseSession(TEEC_Session* session);

ZUN_EXPORT TEEC_Result TEEC_InvokeCommand(TEEC_Session* session, uint32_t commandId,
                                          TEEC_Operation* operation, uint32_t* returnOrigin);
ZUN_EXPORT void TEEC_RequestCancellation(TEEC_Operation* operation);

ZUN_EXPORT TEEC_Result TEEC_RegisterSharedMemory(TEEC_Context* context,
                                                 TEEC_SharedMemory* sharedMemory);
ZUN_EXPORT TEEC_Result TEEC_AllocateSharedMemory(TEEC_Context* context,
                                                 TEEC_SharedMemory* sharedMemory);
ZUN_EXPORT void TEEC_ReleaseSharedMemory(TEEC_SharedMemory* sharedMemory);

/* Extensions that a device's library may lack. The version is 0 when it is not available. */
ZUN_EXPORT uint32_t TEEC_GetTEEVersion(void);
ZUN_EXPORT TEEC_Result TEEC_SendSecfile(const char* path, TEEC_Session* session);

#ifdef __cplusplus
}
#endif

#endif /* ZUN_TEE_CLIENT_H_ */
