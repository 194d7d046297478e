// The C interfaces of the two NPU libraries, as far as the back-ends use them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tonmerk::Speech::Utils {

// Handles. What lies behind them is the library's own business.
struct NpuModelManager;
struct NpuModelBuffer;
struct NpuTensor;
struct NpuTensorDescription;

// What either library offers for running a loaded network. An int32_t result is 0 on success.
struct NpuRunApi {
  void* (*getRawBuffer)(NpuTensor* tensor) = nullptr;
  int32_t (*getBufferSize)(NpuTensor* tensor) = nullptr;  // In bytes.
  int32_t (*runModel)(NpuModelManager* manager, NpuTensor** inputs, int32_t inputCount,
                      NpuTensor** outputs, int32_t outputCount, uint32_t timeout,
                      const char* modelName) = nullptr;
  void (*destroyTensor)(NpuTensor* tensor) = nullptr;
  int32_t (*unloadModel)(NpuModelManager* manager) = nullptr;
  void (*destroyManager)(NpuModelManager* manager) = nullptr;
};

// The AI runtime.

// All but the name and the path are values that the runtime expects as they stand.
struct QuroModelDescription {
  const char* name = nullptr;
  const char* path = nullptr;
  uint64_t reserved16 = 0;
  const char* reserved24 = "";
  const char* reserved32 = "";
  uint64_t reserved40 = 0;
  const char* reserved48 = "";
  int32_t options[4] = {1, 1, 3, 0};
};
static_assert(sizeof(QuroModelDescription) == 72 && offsetof(QuroModelDescription, path) == 8 &&
              offsetof(QuroModelDescription, reserved24) == 24 &&
              offsetof(QuroModelDescription, reserved48) == 48 &&
              offsetof(QuroModelDescription, options) == 56);

struct QuroTensorShape {
  int32_t extents[4];
};
static_assert(sizeof(QuroTensorShape) == 16);

struct QuroModelTensorInfo {
  int32_t inputCount;
  int32_t outputCount;
  QuroTensorShape* inputShapes;
  QuroTensorShape* outputShapes;
};
static_assert(sizeof(QuroModelTensorInfo) == 24 &&
              offsetof(QuroModelTensorInfo, outputCount) == 4 &&
              offsetof(QuroModelTensorInfo, inputShapes) == 8 &&
              offsetof(QuroModelTensorInfo, outputShapes) == 16);

struct QuroApi : NpuRunApi {
  NpuModelManager* (*createManager)(void* listener) = nullptr;
  int32_t (*loadFromDescriptions)(NpuModelManager* manager, const QuroModelDescription* models,
                                  int32_t count) = nullptr;
  NpuModelBuffer* (*createModelBuffer)(const char* modelName, void* bytes, uint32_t size,
                                       int32_t option) = nullptr;
  int32_t (*loadFromBuffers)(NpuModelManager* manager, NpuModelBuffer** models,
                             int32_t count) = nullptr;
  void (*destroyModelBuffer)(NpuModelBuffer* buffer) = nullptr;
  QuroModelTensorInfo* (*getTensorInfo)(NpuModelManager* manager, const char* modelName) = nullptr;
  NpuTensor* (*createTensor)(int32_t, int32_t, int32_t, int32_t) = nullptr;
  void (*releaseTensorInfo)(QuroModelTensorInfo* info) = nullptr;
};

// The external inference library.

struct ThirdModelDescription {
  const char* name;
  const char* path;
};
static_assert(sizeof(ThirdModelDescription) == 16 && offsetof(ThirdModelDescription, path) == 8);

struct ModelTensorInfo {
  int32_t inputCount;
  NpuTensorDescription** inputs;
  int32_t outputCount;
  NpuTensorDescription** outputs;
};
static_assert(sizeof(ModelTensorInfo) == 32 && offsetof(ModelTensorInfo, inputs) == 8 &&
              offsetof(ModelTensorInfo, outputCount) == 16 &&
              offsetof(ModelTensorInfo, outputs) == 24);

struct ThirdApi : NpuRunApi {
  NpuModelManager* (*createManager)() = nullptr;
  int32_t (*loadFromDescriptions)(NpuModelManager* manager, const ThirdModelDescription* models,
                                  int32_t count) = nullptr;
  ModelTensorInfo* (*getTensorInfo)(NpuModelManager* manager, const char* modelName) = nullptr;
  NpuTensor* (*createTensor)(NpuTensorDescription* description) = nullptr;
  void (*releaseTensorInfo)(ModelTensorInfo* info) = nullptr;
};

}  // namespace Tonmerk::Speech::Utils
