#include "backend/npu/third_npu_implementor.h"

#include <algorithm>

#include "platform/device_path.h"
#include "platform/log.h"
#include "utils/file_util.h"

namespace Tonmerk::Speech::Utils {
namespace {

constexpr char kLogTag[] = "ThirdNpuImplementor";

void LogWrongInputCount(size_t given, size_t wanted) {
  ZUN_LOGW("input size error, intputParas zis:%{public}zu, inputNum:%{public}zu", given, wanted);
}

constexpr NpuWording kWording = {
    .tag = kLogTag,
    .inputNotCreated = "create input tensor %{public}d failed",
    .outputNotCreated = "create output tensor %{public}d failed",
    .logWrongInputCount = LogWrongInputCount,
    .noInputMemory = "get input buffer failed",
    .wrongInputSize =
        "check input tensor buffer failed, tensor size: %{public}d, paramSize: %{public}d",
    .inputNotCopied = "memcpy failed",
    .noOutputTensors = "output tensor buffer is nullptr",
    .noOutputMemory = "get output buffer failed",
    .wrongOutputSize = "check output tensor buffer failed, tensor size: %{public}d",
    .outputNotAllocated = "out data allocation failed",
    .outputNotCopied = "Copy data from npu output tensor buffer failed",
    .logsFailedUnload = false,
};

bool NoneIsNull(std::span<NpuTensorDescription*> descriptions, const char* name) {
  const auto missing = std::ranges::find(descriptions, nullptr);
  if (missing == descriptions.end()) return true;
  ZUN_LOGE("%{public}s(%{public}ld) is nullptr", name, missing - descriptions.begin());
  return false;
}

bool CheckModelTensorInfo(const ModelTensorInfo& info) {
  if (info.inputCount < 1 || info.outputCount < 1) {
    ZUN_LOGE("input cnt(%{public}d) or output cnt(%{public}d) is invalid", info.inputCount,
             info.outputCount);
    return false;
  }
  if (info.inputs == nullptr || info.outputs == nullptr) {
    ZUN_LOGE("input_descs or output_descs is nullptr");
    return false;
  }
  return NoneIsNull(std::span(info.inputs, info.inputCount), "input_descs") &&
         NoneIsNull(std::span(info.outputs, info.outputCount), "output_descs");
}

}  // namespace

ThirdNpuImplementor::ThirdNpuImplementor(const ComputerConfig& config)
    : LibraryNpuImplementor(config, kWording) {}

bool ThirdNpuImplementor::OpenLibrary(SharedLibrary& library) {
  const std::string path = FileUtil::GetRealPath(Platform::DevicePath(Config().npuLibraryPath));
  if (path.empty()) {
    ZUN_LOGE("Npu lib path invalid");
    return false;
  }
  if (!library.Open(path)) {
    ZUN_LOGE("third Npu lib open failed: %{public}s", library.Error());
    return false;
  }
  FunctionFinder find(library, kLogTag);
  find("CreateModelManager", api_.createManager);
  find("LoadModelFromModelDescriptions", api_.loadFromDescriptions);
  find("GetModelTensorInfo", api_.getTensorInfo);
  find("CreateTensorBuffer", api_.createTensor);
  find("GetRawBuffer", api_.getRawBuffer);
  find("GetBufferSize", api_.getBufferSize);
  find("RunModel", api_.runModel);
  find("ReleaseModelTensorInfo", api_.releaseTensorInfo);
  find("DestroyTensorBuffer", api_.destroyTensor);
  find("UnloadModel", api_.unloadModel);
  find("DestroyModelManager", api_.destroyManager);
  if (!find.FoundAll()) return false;
  ZUN_LOGI("third Npu library load success");
  return true;
}

bool ThirdNpuImplementor::CheckModelFile() {
  if (FileUtil::IsDir(Config().modelPath) == PATH_TYPE_FILE) return true;
  ZUN_LOGE("Npu nnet model file is not existed");
  return false;
}

NpuModelManager* ThirdNpuImplementor::CreateModelMgr() { return api_.createManager(); }

bool ThirdNpuImplementor::LoadModel(NpuModelManager* manager) {
  const ThirdModelDescription model{Config().modelName.c_str(), Config().modelPath.c_str()};
  const int32_t result = api_.loadFromDescriptions(manager, &model, 1);
  if (result != 0) ZUN_LOGE("npu load model failed, ret: %{public}d", result);
  return result == 0;
}

bool ThirdNpuImplementor::CreateBuffer(NpuNetwork& network) {
  const std::unique_ptr<ModelTensorInfo, decltype(api_.releaseTensorInfo)> info(
      api_.getTensorInfo(network.Manager(), Config().modelName.c_str()), api_.releaseTensorInfo);
  if (!info) {
    ZUN_LOGE("npu get model tensor info failed");
    return false;
  }
  if (!CheckModelTensorInfo(*info)) {
    ZUN_LOGE("model tensor info is invalid");
    return false;
  }
  return network.CreateTensors(std::span(info->inputs, info->inputCount),
                               std::span(info->outputs, info->outputCount), api_.createTensor);
}

}  // namespace Tonmerk::Speech::Utils
