#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "backend/npu/nnet_computer.h"
#include "backend/npu/npu_implementor.h"
#include "zun/msg_handle_thread.h"

namespace Tonmerk::Speech::Utils {

// Takes back the pool slot of a computer that is done with. Called from any thread.
class NpuNetComputerListener {
 public:
  virtual ~NpuNetComputerListener() = default;
  virtual void ReleaseInst(uint32_t id) = 0;
};

// Runs one network on the NPU, keeps it loaded between runs, and reopens the NPU library after the
// AI service has restarted.
//
// With asynchronous loads or runs, a worker does the work and the caller leaves at its time-out.
// The back-end is then the worker's until the NPU answers: the computer refuses requests as busy,
// and if it is given up meanwhile, the worker keeps it alive and frees its slot.
class NpuNnetComputer final : public INnetComputer,
                              public std::enable_shared_from_this<NpuNnetComputer>,
                              private MsgHandleThread {
 public:
  // Must be owned by a std::shared_ptr.
  NpuNnetComputer(uint32_t instanceId, std::shared_ptr<NpuNetComputerListener> listener);
  ~NpuNnetComputer() override;

  NnetComputeStatus Init(const ComputerConfig& config) override;
  NnetComputeStatus LoadModel(int32_t loadTimeoutMs) override;
  NnetComputeStatus Compute(const NnetInputs& inputs, NnetOutputs& outputs, int32_t runTimeoutMs,
                            int32_t loadTimeoutMs) override;
  void UnloadModel() override;
  void UnInit() override;

 private:
  enum NpuState : int32_t { NPU_STATE_UNINIT, NPU_STATE_LIBRARY_LOADED, NPU_STATE_MODEL_LOADED };
  enum NpuWorkerMsg : uint32_t {
    NPU_WORKER_MSG_LOAD = 1,
    NPU_WORKER_MSG_RUN = 2,
    NPU_WORKER_MSG_RELEASE = 3,
  };

  // For callers, with `instanceMutex_` held.
  bool HasLibrary() const;
  bool RefuseIfBusy() const;
  NnetComputeStatus LoadLibrary();
  NnetComputeStatus LoadNpuProc(int32_t timeoutMs);
  NnetComputeStatus RunNetwork(const NnetInputs& inputs, NnetOutputs& outputs, int32_t timeoutMs);
  NnetComputeStatus NpuAsynProc(NpuWorkerMsg request, int32_t timeoutMs);
  bool LeaveReleaseToWorker();
  void ReleaseNow();

  // For whichever thread has the back-end.
  NnetComputeStatus ExecuteTimed(NpuWorkerMsg request, int32_t timeoutMs);
  NnetComputeStatus PostProcess(int64_t elapsedUs, int32_t result, int32_t timeoutMs);
  void Report(const NnetComputeRstInfo& info);

  // The worker.
  void Run() override;
  bool HandleMsg(Message& message) override;

  const uint32_t instanceId_;

  // Held for the whole of each public call. The worker never takes it.
  std::mutex instanceMutex_;
  NpuState state_ = NPU_STATE_UNINIT;
  bool asyncLoad_ = false;
  bool asyncCompute_ = false;
  bool hasWorker_ = false;
  std::shared_ptr<NpuNetComputerListener> listener_;  // Empty once the slot is on its way back.

  // Set by the caller that posts a request and cleared by the worker that has executed it. While it
  // is set, only the worker touches `implementor_`.
  std::atomic<bool> npuBusy_ = false;
  std::shared_ptr<INpuImplementor> implementor_;

  // Set when UnInit leaves the worker inside the NPU; dropped as the worker ends.
  std::shared_ptr<NpuNnetComputer> keepAlive_;

  std::mutex callbackMutex_;
  decltype(ComputerConfig::resultCallback) resultCallback_;
};

}  // namespace Tonmerk::Speech::Utils
