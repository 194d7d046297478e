#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/npu/computer_config.h"
#include "backend/npu/npu_library_api.h"
#include "platform/log_format.h"

namespace Tonmerk::Speech::Utils {

// The back-ends meet the same failures, and each logs them in its own words.
struct NpuWording {
  template <typename... Args>
  using Text = Platform::LogFormat<Args...>;

  const char* tag;
  Text<int32_t> inputNotCreated;   // The tensor's index.
  Text<int32_t> outputNotCreated;  // Likewise.
  void (*logWrongInputCount)(size_t given, size_t wanted);
  Text<> noInputMemory;
  Text<int32_t, int32_t> wrongInputSize;  // The tensor's bytes, and the input's.
  Text<> inputNotCopied;
  Text<> noOutputTensors;
  Text<> noOutputMemory;
  Text<int32_t> wrongOutputSize;
  Text<> outputNotAllocated;
  Text<> outputNotCopied;
  bool logsFailedUnload;
};

// Owns a model manager and the tensors of its network, however far the loading got, and gives them
// back to the library when it goes away. The library must stay open for as long.
class NpuNetwork {
 public:
  NpuNetwork(const NpuRunApi& api, const NpuWording& wording) : api_(api), wording_(wording) {}
  ~NpuNetwork();
  NpuNetwork(const NpuNetwork&) = delete;
  NpuNetwork& operator=(const NpuNetwork&) = delete;

  void AdoptManager(NpuModelManager* manager) { manager_ = manager; }
  NpuModelManager* Manager() const { return manager_; }

  // Has `create` make a tensor for each description, and stops at the first that it cannot.
  template <typename Description>
  bool CreateTensors(std::span<Description> inputs, std::span<Description> outputs, auto create) {
    inputs_.reserve(inputs.size());
    outputs_.reserve(outputs.size());
    for (Description& input : inputs) {
      if (!Adopt(create(input), inputs_, wording_.inputNotCreated)) return false;
    }
    for (Description& output : outputs) {
      if (!Adopt(create(output), outputs_, wording_.outputNotCreated)) return false;
    }
    return true;
  }

  NnetComputeStatus AcceptInput(const NnetInputs& inputs);
  int32_t Run(const std::string& modelName);
  NnetComputeStatus GetOutput(NnetOutputs& outputs);

 private:
  bool Adopt(NpuTensor* tensor, std::vector<NpuTensor*>& list, NpuWording::Text<int32_t> failure);
  bool CopyIn(std::span<const float> input, NpuTensor* tensor);
  bool CopyOut(NpuTensor* tensor, std::vector<float>& output);

  const NpuRunApi api_;
  const NpuWording& wording_;
  NpuModelManager* manager_ = nullptr;
  std::vector<NpuTensor*> inputs_;
  std::vector<NpuTensor*> outputs_;
};

}  // namespace Tonmerk::Speech::Utils
