/*
 * Answers a request for a computer by its compute type: an NPU request goes to the pool behind
 * ZunNnetComputerClient, and the rest get null.
 */
#include "backend/npu/zun_nnet_computer_factory.h"

#include "backend/npu/zun_nnet_computer_client.h"
#include "platform/log.h"

namespace Tonmerk::Speech::Utils {
namespace {

constexpr char kLogTag[] = "ZunNnetComputerFactory";

}  // namespace

std::shared_ptr<INnetComputer> ZunNnetComputerFactory::CreateZunNnetComputer(int32_t computeType,
                                                                             int32_t libType) {
  std::shared_ptr<INnetComputer> computer;
  if (computeType == Zun::NNET_COMPUTE_TYPE_NPU) {
    computer = ZunNnetComputerClient::AllocInst();
  } else if (computeType != Zun::NNET_COMPUTE_TYPE_CPU) {
    // A CPU request skips this message as a known type, yet it gets no computer either and ends in
    // the failure log below.
    ZUN_LOGE("Unknown computer type: %{public}d", computeType);
  }

  if (computer) {
    ZUN_LOGI("Create nnet computer success, %{public}d, %{public}d", computeType, libType);
  } else {
    ZUN_LOGE("Create nnet computer failed");
  }
  return computer;
}

}  // namespace Tonmerk::Speech::Utils
