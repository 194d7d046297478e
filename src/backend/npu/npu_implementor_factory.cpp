#include "backend/npu/npu_implementor_factory.h"

#include "backend/npu/quro_npu_implementor.h"
#include "backend/npu/third_npu_implementor.h"
#include "platform/log.h"
#include "utils/make_shared.h"

namespace Tonmerk::Speech::Utils {
namespace {

constexpr char kLogTag[] = "NpuImplementorFactory";

}  // namespace

std::shared_ptr<INpuImplementor> NpuImplementorFactory::CreateNpuImplementor(
    const ComputerConfig& config) {
  const NpuImplementorType type = config.npuImplementorType;
  std::shared_ptr<INpuImplementor> implementor;
  if (type == NPU_IMPLEMENTOR_TYPE_QURO) {
    implementor = MakeSharedNoThrow<QuroNpuImplementor>(config);
  } else if (type == NPU_IMPLEMENTOR_TYPE_THIRD) {
    implementor = MakeSharedNoThrow<ThirdNpuImplementor>(config);
  } else {
    ZUN_LOGE("invalid npu implementor type:%{public}d", type);
  }

  if (implementor) {
    ZUN_LOGI("Create npu implementor success, type:%{public}d", type);
  } else {
    ZUN_LOGE("Create npu implementor failed, type:%{public}d", type);
  }
  return implementor;
}

}  // namespace Tonmerk::Speech::Utils
