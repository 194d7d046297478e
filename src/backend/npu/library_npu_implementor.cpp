#include "backend/npu/library_npu_implementor.h"

#include <utility>

#include "platform/log.h"

namespace Tonmerk::Speech::Utils {

void LibraryNpuImplementor::FunctionFinder::NoteMissing() {
  ZUN_LOG(kError, logTag_, "Npu load function failed: %{public}s", library_.Error());
  foundAll_ = false;
}

LibraryNpuImplementor::LibraryNpuImplementor(ComputerConfig config, const NpuWording& wording)
    : config_(std::move(config)), wording_(wording) {}

NnetComputeStatus LibraryNpuImplementor::LoadLibrary() {
  if (library_.IsOpen()) return NNET_COMPUTE_STATUS_OK;
  SharedLibrary library;
  if (!OpenLibrary(library)) return NNET_COMPUTE_STATUS_FAILED;
  library_ = std::move(library);
  return NNET_COMPUTE_STATUS_OK;
}

NnetComputeStatus LibraryNpuImplementor::LoadNpu() {
  if (!library_.IsOpen() || !CheckModelFile()) return NNET_COMPUTE_STATUS_FAILED;
  if (network_) {
    ZUN_LOG(kInfo, wording_.tag, "npu modelmanager has created");
    return NNET_COMPUTE_STATUS_OK;
  }
  auto network = std::make_unique<NpuNetwork>(RunApi(), wording_);
  network->AdoptManager(CreateModelMgr());
  if (network->Manager() == nullptr) {
    ZUN_LOG(kError, wording_.tag, "npu modelmanager create fail");
    return NNET_COMPUTE_STATUS_FAILED;
  }
  if (!LoadModel(network->Manager()) || !CreateBuffer(*network)) return NNET_COMPUTE_STATUS_FAILED;
  ZUN_LOG(kInfo, wording_.tag, "Create buffer sucessfully");
  network_ = std::move(network);
  return NNET_COMPUTE_STATUS_OK;
}

NnetComputeStatus LibraryNpuImplementor::AcceptInput(const NnetInputs& inputs) {
  return network_ ? network_->AcceptInput(inputs) : NNET_COMPUTE_STATUS_FAILED;
}

int32_t LibraryNpuImplementor::RunNpu() {
  return network_ ? network_->Run(config_.modelName) : NNET_COMPUTE_STATUS_FAILED;
}

NnetComputeStatus LibraryNpuImplementor::GetOutput(NnetOutputs& outputs) {
  if (!network_) {
    ZUN_LOG(kError, wording_.tag, wording_.noOutputTensors);
    return NNET_COMPUTE_STATUS_FAILED;
  }
  return network_->GetOutput(outputs);
}

void LibraryNpuImplementor::UnloadNpu() {
  if (!network_) ZUN_LOG(kWarning, wording_.tag, "Npu model is not created");
  network_.reset();
}

void LibraryNpuImplementor::UnloadLibrary() {
  network_.reset();
  library_.Close();
}

}  // namespace Tonmerk::Speech::Utils
