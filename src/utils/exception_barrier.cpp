#include "utils/exception_barrier.h"

#include <exception>

#include "platform/log.h"

namespace Tonmerk::Speech::Utils {
namespace {
constexpr char kLogTag[] = "TRY_CATCH_UTILS";
}  // namespace

void Detail::LogCurrentException(const char* what) noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    ZUN_LOGE("%{public}s failed with an exception: %{public}s", what, error.what());
  } catch (...) {
    ZUN_LOGE("%{public}s failed with an unknown exception", what);
  }
}

}  // namespace Tonmerk::Speech::Utils
