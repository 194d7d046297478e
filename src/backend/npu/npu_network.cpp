#include "backend/npu/npu_network.h"

#include <new>
#include <utility>

#include "platform/log.h"
#include "zun/bounds_checked.h"

namespace Tonmerk::Speech::Utils {
namespace {

// The library's own limit on a run. The limit that callers see is NpuNnetComputer's.
constexpr uint32_t kLibraryRunTimeout = 1000;

}  // namespace

NpuNetwork::~NpuNetwork() {
  if (manager_ == nullptr) return;
  for (NpuTensor* tensor : inputs_) api_.destroyTensor(tensor);
  for (NpuTensor* tensor : outputs_) api_.destroyTensor(tensor);
  if (api_.unloadModel(manager_) != 0 && wording_.logsFailedUnload) {
    ZUN_LOG(kError, wording_.tag, "npu unload model failed");
  }
  api_.destroyManager(manager_);
}

bool NpuNetwork::Adopt(NpuTensor* tensor, std::vector<NpuTensor*>& list,
                       NpuWording::Text<int32_t> failure) {
  if (tensor == nullptr) {
    ZUN_LOG(kError, wording_.tag, failure, static_cast<int32_t>(list.size()));
    return false;
  }
  list.push_back(tensor);
  return true;
}

NnetComputeStatus NpuNetwork::AcceptInput(const NnetInputs& inputs) {
  if (inputs.size() != inputs_.size()) {
    wording_.logWrongInputCount(inputs.size(), inputs_.size());
    return NNET_COMPUTE_STATUS_FAILED;
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].data() == nullptr) {
      ZUN_LOG(kError, wording_.tag, "Input buffer[0] is null");
      return NNET_COMPUTE_STATUS_NO_INPUT_DATA;
    }
    if (!CopyIn(inputs[i], inputs_[i])) return NNET_COMPUTE_STATUS_FAILED;
  }
  return NNET_COMPUTE_STATUS_OK;
}

bool NpuNetwork::CopyIn(std::span<const float> input, NpuTensor* tensor) {
  void* memory = api_.getRawBuffer(tensor);
  if (memory == nullptr) {
    ZUN_LOG(kError, wording_.tag, wording_.noInputMemory);
    return false;
  }
  const int32_t bytes = api_.getBufferSize(tensor);
  if (std::cmp_not_equal(bytes, input.size_bytes())) {
    ZUN_LOG(kError, wording_.tag, wording_.wrongInputSize, bytes,
            static_cast<int32_t>(input.size_bytes()));
    return false;
  }
  if (memcpy_s(memory, bytes, input.data(), input.size_bytes()) != 0) {
    ZUN_LOG(kError, wording_.tag, wording_.inputNotCopied);
    return false;
  }
  return true;
}

int32_t NpuNetwork::Run(const std::string& modelName) {
  return api_.runModel(manager_, inputs_.data(), static_cast<int32_t>(inputs_.size()),
                       outputs_.data(), static_cast<int32_t>(outputs_.size()), kLibraryRunTimeout,
                       modelName.c_str());
}

NnetComputeStatus NpuNetwork::GetOutput(NnetOutputs& outputs) {
  for (NpuTensor* tensor : outputs_) {
    std::vector<float> output;
    if (!CopyOut(tensor, output)) return NNET_COMPUTE_STATUS_FAILED;
    outputs.push_back(std::move(output));
  }
  return NNET_COMPUTE_STATUS_OK;
}

bool NpuNetwork::CopyOut(NpuTensor* tensor, std::vector<float>& output) {
  const void* memory = api_.getRawBuffer(tensor);
  if (memory == nullptr) {
    ZUN_LOG(kError, wording_.tag, wording_.noOutputMemory);
    return false;
  }
  const int32_t bytes = api_.getBufferSize(tensor);
  if (std::cmp_less(bytes, sizeof(float))) {
    ZUN_LOG(kError, wording_.tag, wording_.wrongOutputSize, bytes);
    return false;
  }
  try {
    output.resize(bytes / sizeof(float));
  } catch (const std::bad_alloc&) {
    ZUN_LOG(kError, wording_.tag, wording_.outputNotAllocated);
    return false;
  }
  const size_t copied = output.size() * sizeof(float);
  if (memcpy_s(output.data(), copied, memory, copied) != 0) {
    ZUN_LOG(kError, wording_.tag, wording_.outputNotCopied);
    return false;
  }
  return true;
}

}  // namespace Tonmerk::Speech::Utils
