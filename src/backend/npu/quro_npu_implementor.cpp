#include "backend/npu/quro_npu_implementor.h"

#include <optional>

#include "platform/device_path.h"
#include "platform/log.h"
#include "utils/auto_timer.h"
#include "utils/file_util.h"
#include "utils/input_file.h"
#include "utils/make_shared.h"

namespace Tonmerk::Speech::Utils {
namespace {

constexpr char kLogTag[] = "QuroNpuImplementor";
constexpr char kRuntimePath[] = "/vendor/lib64/libai_client.so";
constexpr int32_t kModelBufferOption = 3;

void LogWrongInputCount(size_t /*given*/, size_t /*wanted*/) { ZUN_LOGW("input size error"); }

constexpr NpuWording kWording = {
    .tag = kLogTag,
    .inputNotCreated = "QURO create input tensor %{public}d failed",
    .outputNotCreated = "QURO create out tensor %{public}d failed",
    .logWrongInputCount = LogWrongInputCount,
    .noInputMemory = "QURO get input buffer failed",
    .wrongInputSize =
        "QURO check input tensor buffer failed, tensor size: %{public}d, parmSize: %{public}d",
    .inputNotCopied = "Memcpy failed",
    .noOutputTensors = "output tensor is nullptr",
    .noOutputMemory = "QURO get output buffer failed",
    .wrongOutputSize = "QURO check output tensor buffer failed, tensor size: %{public}d",
    .outputNotAllocated = "Nnet data buffer allocation failure",
    .outputNotCopied = "Copy data from npu compute buffer failed",
    .logsFailedUnload = true,
};

struct ModelBytes {
  std::shared_ptr<char[]> data;
  uint32_t size = 0;
};

std::optional<ModelBytes> ReadModelToMem(const ComputerConfig& config) {
  const AutoTimer timer;
  InputFile file(config.modelPath);
  if (!file.IsOpen()) {
    ZUN_LOGE("Open nnet model file failed");
    return std::nullopt;
  }
  const auto size = file.Size();
  const ModelBytes model{MakeSharedArrayNoThrow<char>(size), static_cast<uint32_t>(size)};
  if (!model.data) {
    ZUN_LOGE("Failed to allocate space for the model");
    return std::nullopt;
  }
  if (!file.Read(model.data.get(), size)) return std::nullopt;
  ZUN_LOGI("read model to mem succ, %{public}s, %{public}u", config.modelName,
           static_cast<uint32_t>(timer.TimeElapseMs()));
  return model;
}

std::optional<ModelBytes> DecryptModelToMem(const ComputerConfig& config) {
  if (!config.decryptFromFile) {
    ZUN_LOGE("decrypt from file func is null");
    return std::nullopt;
  }
  const AutoTimer timer;
  ModelBytes model;
  model.data = config.decryptFromFile(config.modelPath, model.size);
  if (!model.data || model.size == 0) {
    ZUN_LOGE("decrypt from file %{public}s failed", config.modelPath);
    return std::nullopt;
  }
  ZUN_LOGI("decrypt model to mem succ, %{public}s, %{public}u", config.modelName,
           static_cast<uint32_t>(timer.TimeElapseMs()));
  return model;
}

}  // namespace

QuroNpuImplementor::QuroNpuImplementor(const ComputerConfig& config)
    : LibraryNpuImplementor(config, kWording) {}

bool QuroNpuImplementor::OpenLibrary(SharedLibrary& library) {
  if (!library.Open(Platform::DevicePath(kRuntimePath))) {
    ZUN_LOGE("Npu lib open failed: %{public}s", library.Error());
    return false;
  }
  FunctionFinder find(library, kLogTag);
  find("QURO_ModelManager_create", api_.createManager);
  find("QURO_ModelManager_loadFromModelDescriptions", api_.loadFromDescriptions);
  find("QURO_ModelBuffer_create_from_buffer", api_.createModelBuffer);
  find("QURO_ModelManager_loadFromModelBuffers", api_.loadFromBuffers);
  find("QURO_TensorBuffer_getRawBuffer", api_.getRawBuffer);
  find("QURO_TensorBuffer_getBufferSize", api_.getBufferSize);
  find("QURO_ModelManager_runModel", api_.runModel);
  find("QURO_TensorBuffer_destroy", api_.destroyTensor);
  find("QURO_ModelManager_unloadModel", api_.unloadModel);
  find("QURO_ModelManager_destroy", api_.destroyManager);
  find("QURO_ModelBuffer_destroy", api_.destroyModelBuffer);
  find("QURO_ModelManager_getModelTensorInfo", api_.getTensorInfo);
  find("QURO_TensorBuffer_create", api_.createTensor);
  find("QURO_ModelManager_releaseModelTensorInfo", api_.releaseTensorInfo);
  if (!find.FoundAll()) return false;
  ZUN_LOGI("Npu library load success");
  return true;
}

bool QuroNpuImplementor::CheckModelFile() {
  if (FileUtil::IsDir(Config().modelPath) == PATH_TYPE_FILE) return true;
  ZUN_LOGE("QURO Npu nnet model file is not existed");
  UnloadNpu();
  return false;
}

NpuModelManager* QuroNpuImplementor::CreateModelMgr() { return api_.createManager(nullptr); }

bool QuroNpuImplementor::LoadModel(NpuModelManager* manager) {
  return Config().loadFromMemory != 0 ? LoadModelFromMem(manager) : LoadModelFromFile(manager);
}

bool QuroNpuImplementor::LoadModelFromFile(NpuModelManager* manager) const {
  const QuroModelDescription model{Config().modelName.c_str(), Config().modelPath.c_str()};
  const int32_t result = api_.loadFromDescriptions(manager, &model, 1);
  if (result != 0) ZUN_LOGE("npu load model failed, ret: %{public}d", result);
  return result == 0;
}

bool QuroNpuImplementor::LoadModelFromMem(NpuModelManager* manager) const {
  const std::optional<ModelBytes> model =
      Config().modelEncrypted ? DecryptModelToMem(Config()) : ReadModelToMem(Config());
  if (!model) {
    ZUN_LOGE("Read model from file failed");
    return false;
  }
  NpuModelBuffer* buffer = api_.createModelBuffer(Config().modelName.c_str(), model->data.get(),
                                                  model->size, kModelBufferOption);
  if (buffer == nullptr) {
    ZUN_LOGE("Create model buffer failed");
    return false;
  }
  const int32_t result = api_.loadFromBuffers(manager, &buffer, 1);
  api_.destroyModelBuffer(buffer);
  if (result != 0) {
    ZUN_LOGE("Load model from buffer failed");
    return false;
  }
  ZUN_LOGI("Load model from memory sucess");
  return true;
}

bool QuroNpuImplementor::CreateBuffer(NpuNetwork& network) {
  const std::unique_ptr<QuroModelTensorInfo, decltype(api_.releaseTensorInfo)> info(
      api_.getTensorInfo(network.Manager(), Config().modelName.c_str()), api_.releaseTensorInfo);
  if (!info) {
    ZUN_LOGE("npu get model tensor info failed");
    return false;
  }
  ZUN_LOGI("Create buffer enter");
  if (info->inputCount < 1 || info->outputCount < 1) {
    ZUN_LOGW("get input/out tensors fail");
    return false;
  }
  const auto create = [this](const QuroTensorShape& shape) {
    const auto [first, second, third, fourth] = shape.extents;
    return api_.createTensor(first, second, third, fourth);
  };
  return network.CreateTensors(std::span(info->inputShapes, info->inputCount),
                               std::span(info->outputShapes, info->outputCount), create);
}

}  // namespace Tonmerk::Speech::Utils
