// The maker's AI runtime, over the simulated AI service.

#include <algorithm>

#include "device/npu/npu_service.h"

namespace Tonmerk::Speech::Utils {

struct NpuModelBuffer : Sim::NpuObject {
  std::string modelName;
  std::string_view bytes;  // The caller's, until the buffer is destroyed.
};

namespace {

using namespace Sim::NpuService;

struct TensorInfo : QuroModelTensorInfo, Sim::NpuObject {
  explicit TensorInfo(TensorSizes sizes)
      : QuroModelTensorInfo{1, 1, &input, &output},
        input{1, 1, 1, sizes.input},
        output{1, sizes.output, 1, 1} {}

  QuroTensorShape input;
  QuroTensorShape output;
};

// What the runtime insists on, in fields whose meaning is its own.
constexpr int32_t kDescriptionOptions[] = {1, 1, 3, 0};
constexpr int32_t kBufferOption = 3;

bool IsEmptyText(const char* text) { return text != nullptr && *text == '\0'; }

bool HasExpectedFields(const QuroModelDescription& model) {
  return model.reserved16 == 0 && model.reserved40 == 0 && IsEmptyText(model.reserved24) &&
         IsEmptyText(model.reserved32) && IsEmptyText(model.reserved48) &&
         std::ranges::equal(model.options, kDescriptionOptions);
}

// The back-end has no listener to offer.
NpuModelManager* CreateWithListener(void* listener) {
  return listener == nullptr ? CreateManager() : nullptr;
}

int32_t LoadDescribed(NpuModelManager* manager, const QuroModelDescription* models, int32_t count) {
  if (count != 1 || !HasExpectedFields(*models)) return -1;
  return LoadFile(manager, models->name, models->path);
}

NpuModelBuffer* CreateBuffer(const char* name, void* bytes, uint32_t size, int32_t option) {
  if (Enter(Sim::NpuCall::kCreateModelBuffer) != 0 || option != kBufferOption) return nullptr;
  auto* buffer = new NpuModelBuffer;
  buffer->modelName = name;
  buffer->bytes = {static_cast<const char*>(bytes), size};
  return buffer;
}

int32_t LoadBuffered(NpuModelManager* manager, NpuModelBuffer** models, int32_t count) {
  return count == 1 ? LoadBytes(manager, models[0]->modelName.c_str(), models[0]->bytes) : -1;
}

void DestroyBuffer(NpuModelBuffer* buffer) { delete buffer; }

QuroModelTensorInfo* GetInfo(NpuModelManager* manager, const char* name) {
  const std::optional<TensorSizes> sizes = GetTensorSizes(manager, name);
  return sizes ? new TensorInfo(*sizes) : nullptr;
}

void ReleaseInfo(QuroModelTensorInfo* info) { delete static_cast<TensorInfo*>(info); }

NpuTensor* CreateShaped(int32_t batch, int32_t channels, int32_t height, int32_t width) {
  return CreateTensor(batch * channels * height * width);
}

}  // namespace

ZUN_SIM_NPU_EXPORT(QURO_ModelManager_create, QuroApi::createManager, CreateWithListener);
ZUN_SIM_NPU_EXPORT(QURO_ModelManager_loadFromModelDescriptions, QuroApi::loadFromDescriptions,
                   LoadDescribed);
ZUN_SIM_NPU_EXPORT(QURO_ModelManager_loadFromModelBuffers, QuroApi::loadFromBuffers, LoadBuffered);
ZUN_SIM_NPU_EXPORT(QURO_ModelManager_getModelTensorInfo, QuroApi::getTensorInfo, GetInfo);
ZUN_SIM_NPU_EXPORT(QURO_ModelManager_releaseModelTensorInfo, QuroApi::releaseTensorInfo,
                   ReleaseInfo);
ZUN_SIM_NPU_EXPORT(QURO_ModelManager_runModel, QuroApi::runModel, Run);
ZUN_SIM_NPU_EXPORT(QURO_ModelManager_unloadModel, QuroApi::unloadModel, Unload);
ZUN_SIM_NPU_EXPORT(QURO_ModelManager_destroy, QuroApi::destroyManager, DestroyManager);
ZUN_SIM_NPU_EXPORT(QURO_ModelBuffer_create_from_buffer, QuroApi::createModelBuffer, CreateBuffer);
ZUN_SIM_NPU_EXPORT(QURO_ModelBuffer_destroy, QuroApi::destroyModelBuffer, DestroyBuffer);
ZUN_SIM_NPU_EXPORT(QURO_TensorBuffer_create, QuroApi::createTensor, CreateShaped);
ZUN_SIM_NPU_EXPORT(QURO_TensorBuffer_getRawBuffer, QuroApi::getRawBuffer, GetTensorMemory);
ZUN_SIM_NPU_EXPORT(QURO_TensorBuffer_getBufferSize, QuroApi::getBufferSize, GetTensorBytes);
ZUN_SIM_NPU_EXPORT(QURO_TensorBuffer_destroy, QuroApi::destroyTensor, DestroyTensor);

}  // namespace Tonmerk::Speech::Utils
