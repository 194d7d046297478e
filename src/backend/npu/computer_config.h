// What a network computer is set up with, and the words in which it reports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Tonmerk::Speech::Utils {

// The numbers are written to the history file.
enum NnetComputeStatus : int32_t {
  NNET_COMPUTE_STATUS_OK = 0,
  NNET_COMPUTE_STATUS_FAILED = 1,
  NNET_COMPUTE_STATUS_NO_INPUT_DATA = 2,
  NNET_COMPUTE_STATUS_NO_DECRYPT_FUNC = 3,
  NNET_COMPUTE_STATUS_TIMEOUT = 4,        // Too slow, or still busy with an earlier request.
  NNET_COMPUTE_STATUS_SERVICE_RESET = 6,  // The AI service restarted; the next request can succeed.
};

// How one timed run or load ended.
struct NnetComputeRstInfo {
  int32_t elapsedMs = 0;                              // Filled only for a time-out.
  int32_t ret = 0;                                    // The back-end's own result.
  NnetComputeStatus status = NNET_COMPUTE_STATUS_OK;  // OK, FAILED or TIMEOUT.
};

enum NpuImplementorType : int32_t {
  NPU_IMPLEMENTOR_TYPE_QURO = 0,   // The maker's AI runtime.
  NPU_IMPLEMENTOR_TYPE_THIRD = 1,  // An external inference library.
};

// One entry for each of the network's tensors, in the network's order.
using NnetInputs = std::vector<std::span<const float>>;
using NnetOutputs = std::vector<std::vector<float>>;

struct ComputerConfig {
  std::string modelPath;
  std::string modelName;  // What the NPU library is to call the network.
  std::string dataDir;
  int32_t loadFromMemory = 0;  // Non-zero: the AI runtime gets the model's bytes, not its path.
  bool asyncLoad = false;      // Load on a worker, so that the caller can leave at its time-out.
  bool asyncCompute = false;   // The same for runs.
  std::vector<std::string> inputNames;
  std::vector<std::string> outputNames;
  int32_t inputFrameNum = 0;
  std::string cacheModelPath;
  NpuImplementorType npuImplementorType = NPU_IMPLEMENTOR_TYPE_QURO;
  // The external library, as the device names it: the back-end applies Platform::DevicePath.
  std::string npuLibraryPath;
  // Hears of every run and every load on the worker, on the thread that did the work: after a
  // time-out that is the worker, with the caller long gone. Must not call the computer. Optional.
  std::function<void(const NnetComputeRstInfo&)> resultCallback;
  bool modelEncrypted = false;  // A load from memory goes through `decryptFromFile`.
  std::function<std::shared_ptr<char[]>(const std::string& path, uint32_t& size)> decryptFromFile;
};

}  // namespace Tonmerk::Speech::Utils
