// The external inference library, over the simulated AI service.

#include "device/npu/npu_service.h"

namespace Tonmerk::Speech::Utils {

struct NpuTensorDescription {
  int32_t floats;
};

namespace {

using namespace Sim::NpuService;

struct TensorInfo : ModelTensorInfo, Sim::NpuObject {
  explicit TensorInfo(TensorSizes sizes)
      : ModelTensorInfo{1, &both[0], 1, &both[1]}, input{sizes.input}, output{sizes.output} {}

  NpuTensorDescription input;
  NpuTensorDescription output;
  NpuTensorDescription* both[2] = {&input, &output};
};

int32_t LoadDescribed(NpuModelManager* manager, const ThirdModelDescription* models,
                      int32_t count) {
  return count == 1 ? LoadFile(manager, models->name, models->path) : -1;
}

ModelTensorInfo* GetInfo(NpuModelManager* manager, const char* name) {
  const std::optional<TensorSizes> sizes = GetTensorSizes(manager, name);
  return sizes ? new TensorInfo(*sizes) : nullptr;
}

void ReleaseInfo(ModelTensorInfo* info) { delete static_cast<TensorInfo*>(info); }

NpuTensor* CreateDescribed(NpuTensorDescription* description) {
  return CreateTensor(description->floats);
}

}  // namespace

ZUN_SIM_NPU_EXPORT(CreateModelManager, ThirdApi::createManager, CreateManager);
ZUN_SIM_NPU_EXPORT(LoadModelFromModelDescriptions, ThirdApi::loadFromDescriptions, LoadDescribed);
ZUN_SIM_NPU_EXPORT(GetModelTensorInfo, ThirdApi::getTensorInfo, GetInfo);
ZUN_SIM_NPU_EXPORT(ReleaseModelTensorInfo, ThirdApi::releaseTensorInfo, ReleaseInfo);
ZUN_SIM_NPU_EXPORT(RunModel, ThirdApi::runModel, Run);
ZUN_SIM_NPU_EXPORT(UnloadModel, ThirdApi::unloadModel, Unload);
ZUN_SIM_NPU_EXPORT(DestroyModelManager, ThirdApi::destroyManager, DestroyManager);
ZUN_SIM_NPU_EXPORT(CreateTensorBuffer, ThirdApi::createTensor, CreateDescribed);
ZUN_SIM_NPU_EXPORT(GetRawBuffer, ThirdApi::getRawBuffer, GetTensorMemory);
ZUN_SIM_NPU_EXPORT(GetBufferSize, ThirdApi::getBufferSize, GetTensorBytes);
ZUN_SIM_NPU_EXPORT(DestroyTensorBuffer, ThirdApi::destroyTensor, DestroyTensor);

}  // namespace Tonmerk::Speech::Utils
