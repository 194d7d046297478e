// Where exceptions stop. Every entry from the host, every request and every thread of the library
// does its work behind one of these, so that an exception (from an allocation, jsoncpp or a host's
// callback) fails that work alone. `what` names the work in the log.
#pragma once

#include <utility>

namespace Tonmerk::Speech::Utils {

namespace Detail {
[[gnu::cold]] void LogCurrentException(const char* what) noexcept;
}  // namespace Detail

// Runs `work`. False when it threw.
template <typename Work>
bool RunGuarded(const char* what, Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
    return true;
  } catch (...) {
    Detail::LogCurrentException(what);
    return false;
  }
}

// Answers what `work` answers, or `fallback` when it threw:
//
//   return RunGuarded("Init", ERROR_CODE_FAILED, [&] { return InitComponents(info); });
template <typename Result, typename Work>
Result RunGuarded(const char* what, Result fallback, Work&& work) noexcept {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    Detail::LogCurrentException(what);
    return fallback;
  }
}

}  // namespace Tonmerk::Speech::Utils
