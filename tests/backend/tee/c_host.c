/* A host written in C. */
#include "zun/tee_client.h"

/* Compiled as C, so the header has to be valid C. What was acquired is given back in reverse
   order, and the context also when the allocation fails. */
TEEC_Result UseSharedMemoryFromC(void) {
  TEEC_Context context = {0};
  TEEC_SharedMemory block = {.size = 1, .flags = TEEC_MEM_INPUT};
  TEEC_Result result = TEEC_InitializeContext(NULL, &context);
  if (result != TEEC_SUCCESS) return result;
  result = TEEC_AllocateSharedMemory(&context, &block);
  if (result == TEEC_SUCCESS) {
    *(char*)block.buffer = 1;
    TEEC_ReleaseSharedMemory(&block);
  }
  TEEC_FinalizeContext(&context);
  return result;
}
