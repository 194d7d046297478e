#include "backend/npu/npu_nnet_computer.h"

#include <chrono>
#include <future>
#include <string>
#include <utility>

#include "backend/npu/npu_implementor_factory.h"
#include "platform/log.h"
#include "utils/auto_timer.h"
#include "utils/exception_barrier.h"

namespace Tonmerk::Speech::Utils {
namespace {

constexpr char kLogTag[] = "NpuNnetComputer";
constexpr int64_t kUsPerMs = 1000;

// Each request has an answer of its own, so that a late one cannot be taken for the next one's.
using Answer = std::promise<NnetComputeStatus>;

bool MeansServiceRestarted(int32_t result) { return result == -19 || result == -20; }

}  // namespace

NpuNnetComputer::NpuNnetComputer(uint32_t instanceId,
                                 std::shared_ptr<NpuNetComputerListener> listener)
    : MsgHandleThread("NpuThread_" + std::to_string(instanceId)),
      instanceId_(instanceId),
      listener_(std::move(listener)) {}

NpuNnetComputer::~NpuNnetComputer() { ReleaseNow(); }

NnetComputeStatus NpuNnetComputer::Init(const ComputerConfig& config) {
  const std::scoped_lock lock(instanceMutex_);
  if (state_ != NPU_STATE_UNINIT) {
    ZUN_LOGE("Npu has inited");
    return NNET_COMPUTE_STATUS_FAILED;
  }
  if (RefuseIfBusy()) return NNET_COMPUTE_STATUS_FAILED;
  if (!hasWorker_) Join();  // One that UnInit left to finish its run.

  implementor_ = NpuImplementorFactory::CreateNpuImplementor(config);
  if (!implementor_) {
    ZUN_LOGE("Npu init failed for implementor");
    return NNET_COMPUTE_STATUS_FAILED;
  }
  asyncLoad_ = config.asyncLoad;
  asyncCompute_ = config.asyncCompute;
  {
    const std::scoped_lock callbackLock(callbackMutex_);
    resultCallback_ = config.resultCallback;
  }
  if (LoadLibrary() != NNET_COMPUTE_STATUS_OK) return NNET_COMPUTE_STATUS_FAILED;
  if (hasWorker_ || (!asyncLoad_ && !asyncCompute_)) return NNET_COMPUTE_STATUS_OK;
  hasWorker_ = Start();
  if (!hasWorker_) state_ = NPU_STATE_UNINIT;
  return hasWorker_ ? NNET_COMPUTE_STATUS_OK : NNET_COMPUTE_STATUS_FAILED;
}

NnetComputeStatus NpuNnetComputer::LoadModel(int32_t loadTimeoutMs) {
  const std::scoped_lock lock(instanceMutex_);
  return HasLibrary() ? LoadNpuProc(loadTimeoutMs) : NNET_COMPUTE_STATUS_FAILED;
}

NnetComputeStatus NpuNnetComputer::Compute(const NnetInputs& inputs, NnetOutputs& outputs,
                                           int32_t runTimeoutMs, int32_t loadTimeoutMs) {
  const std::scoped_lock lock(instanceMutex_);
  if (!HasLibrary()) return NNET_COMPUTE_STATUS_FAILED;
  if (RefuseIfBusy()) return NNET_COMPUTE_STATUS_TIMEOUT;
  if (const auto status = LoadNpuProc(loadTimeoutMs); status != NNET_COMPUTE_STATUS_OK) {
    ZUN_LOGE("npu load failed, retErr:%{public}d", status);
    return status;
  }

  const NnetComputeStatus status = RunNetwork(inputs, outputs, runTimeoutMs);
  if (status == NNET_COMPUTE_STATUS_OK || status == NNET_COMPUTE_STATUS_TIMEOUT) return status;
  implementor_->UnloadNpu();
  state_ = NPU_STATE_LIBRARY_LOADED;
  if (status == NNET_COMPUTE_STATUS_SERVICE_RESET) {
    implementor_->UnloadLibrary();
    LoadLibrary();
  }
  return status;
}

void NpuNnetComputer::UnloadModel() {
  const std::scoped_lock lock(instanceMutex_);
  if (!HasLibrary()) return;
  if (state_ != NPU_STATE_MODEL_LOADED) {
    ZUN_LOGW("Npu model is not loaded");
  } else if (npuBusy_) {
    ZUN_LOGW("Npu is blocking");
  } else {
    implementor_->UnloadNpu();
    state_ = NPU_STATE_LIBRARY_LOADED;
  }
}

void NpuNnetComputer::UnInit() {
  const std::scoped_lock lock(instanceMutex_);
  state_ = NPU_STATE_UNINIT;
  {
    const std::scoped_lock callbackLock(callbackMutex_);
    resultCallback_ = nullptr;
  }
  // An idle worker ends at once, but one that is inside the NPU may never come back.
  if (hasWorker_ && npuBusy_ && LeaveReleaseToWorker()) return;
  ReleaseNow();
}

bool NpuNnetComputer::LeaveReleaseToWorker() {
  keepAlive_ = shared_from_this();
  if (!ForceSendMsg(Message(NPU_WORKER_MSG_RELEASE, listener_))) {
    keepAlive_.reset();
    return false;
  }
  hasWorker_ = false;
  listener_.reset();
  return true;
}

void NpuNnetComputer::ReleaseNow() {
  if (std::exchange(hasWorker_, false)) Stop();
  if (const auto listener = std::exchange(listener_, nullptr)) listener->ReleaseInst(instanceId_);
}

bool NpuNnetComputer::HasLibrary() const {
  if (state_ == NPU_STATE_UNINIT) ZUN_LOGE("Npu library is not loaded");
  return state_ != NPU_STATE_UNINIT;
}

bool NpuNnetComputer::RefuseIfBusy() const {
  const bool busy = npuBusy_;
  if (busy) ZUN_LOGE("Npu is blocking");
  return busy;
}

NnetComputeStatus NpuNnetComputer::LoadLibrary() {
  const NnetComputeStatus status = implementor_->LoadLibrary();
  if (status != NNET_COMPUTE_STATUS_OK) ZUN_LOGE("Npu init failed");
  state_ = status == NNET_COMPUTE_STATUS_OK ? NPU_STATE_LIBRARY_LOADED : NPU_STATE_UNINIT;
  return status;
}

NnetComputeStatus NpuNnetComputer::LoadNpuProc(int32_t timeoutMs) {
  if (state_ == NPU_STATE_MODEL_LOADED) return NNET_COMPUTE_STATUS_OK;
  const NnetComputeStatus status =
      asyncLoad_ ? NpuAsynProc(NPU_WORKER_MSG_LOAD, timeoutMs) : implementor_->LoadNpu();
  if (status == NNET_COMPUTE_STATUS_OK) state_ = NPU_STATE_MODEL_LOADED;
  return status;
}

NnetComputeStatus NpuNnetComputer::RunNetwork(const NnetInputs& inputs, NnetOutputs& outputs,
                                              int32_t timeoutMs) {
  NnetComputeStatus status = implementor_->AcceptInput(inputs);
  if (status != NNET_COMPUTE_STATUS_OK) return status;
  status = asyncCompute_ ? NpuAsynProc(NPU_WORKER_MSG_RUN, timeoutMs)
                         : ExecuteTimed(NPU_WORKER_MSG_RUN, timeoutMs);
  return status == NNET_COMPUTE_STATUS_OK ? implementor_->GetOutput(outputs) : status;
}

NnetComputeStatus NpuNnetComputer::NpuAsynProc(NpuWorkerMsg request, int32_t timeoutMs) {
  if (RefuseIfBusy()) return NNET_COMPUTE_STATUS_TIMEOUT;
  auto answer = std::make_shared<Answer>();
  std::future<NnetComputeStatus> pending = answer->get_future();
  Message message(request, std::move(answer));
  message.firstArg = timeoutMs;

  // Busy from here, not from when the worker wakes: this caller may have left by then.
  npuBusy_ = true;
  // Only a forced message is sure to be queued, and a lost one would leave the computer busy.
  if (!ForceSendMsg(std::move(message))) {
    npuBusy_ = false;
    return NNET_COMPUTE_STATUS_FAILED;
  }
  const bool answered =
      pending.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
  const NnetComputeStatus status = answered ? pending.get() : NNET_COMPUTE_STATUS_TIMEOUT;
  if (status == NNET_COMPUTE_STATUS_TIMEOUT) {
    ZUN_LOGE("Npu is runing timeout, msgId:%{public}u", request);
  } else if (status != NNET_COMPUTE_STATUS_OK) {
    ZUN_LOGE("Npu process failed, msgId:%{public}u", request);
  }
  return status;
}

NnetComputeStatus NpuNnetComputer::ExecuteTimed(NpuWorkerMsg request, int32_t timeoutMs) {
  const AutoTimer timer;
  const auto result = RunGuarded<int32_t>("NPU request", NNET_COMPUTE_STATUS_FAILED, [&] {
    return request == NPU_WORKER_MSG_LOAD ? implementor_->LoadNpu() : implementor_->RunNpu();
  });
  const int64_t elapsedUs = timer.TimeElapseUs();
  npuBusy_ = false;
  return PostProcess(elapsedUs, result, timeoutMs);
}

NnetComputeStatus NpuNnetComputer::PostProcess(int64_t elapsedUs, int32_t result,
                                               int32_t timeoutMs) {
  if (elapsedUs > timeoutMs * kUsPerMs) {
    const auto elapsedMs = static_cast<int32_t>(elapsedUs / kUsPerMs);
    ZUN_LOGE("Npu run sync end, trigger timeout: %{public}d ms, timeoutMs:%{public}d", elapsedMs,
             timeoutMs);
    Report({.elapsedMs = elapsedMs, .ret = result, .status = NNET_COMPUTE_STATUS_TIMEOUT});
    return NNET_COMPUTE_STATUS_TIMEOUT;
  }
  if (result == 0) {
    Report({});
    return NNET_COMPUTE_STATUS_OK;
  }
  Report({.ret = result, .status = NNET_COMPUTE_STATUS_FAILED});
  if (MeansServiceRestarted(result)) {
    ZUN_LOGW("aiserver reset, need reinit, ret: %{public}d", result);
    return NNET_COMPUTE_STATUS_SERVICE_RESET;
  }
  ZUN_LOGE("npu run failed, ret: %{public}d", result);
  return NNET_COMPUTE_STATUS_FAILED;
}

void NpuNnetComputer::Report(const NnetComputeRstInfo& info) {
  const std::scoped_lock lock(callbackMutex_);
  if (resultCallback_) RunGuarded("NPU result callback", [&] { resultCallback_(info); });
}

void NpuNnetComputer::Run() {
  MsgHandleThread::Run();
  // If this is the last reference, the computer is destroyed here, with the loop behind it.
  const auto self = std::move(keepAlive_);
}

bool NpuNnetComputer::HandleMsg(Message& message) {
  const auto request = static_cast<NpuWorkerMsg>(message.msgId);
  if (request == NPU_WORKER_MSG_RELEASE) {
    auto* listener = static_cast<NpuNetComputerListener*>(message.payload.get());
    if (listener != nullptr) listener->ReleaseInst(instanceId_);
    return true;
  }
  static_cast<Answer*>(message.payload.get())->set_value(ExecuteTimed(request, message.firstArg));
  return false;
}

}  // namespace Tonmerk::Speech::Utils
