// Allocations that answer an empty pointer, and log, where the standard ones would throw.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/log.h"

// Other exceptions of the constructor pass through.
template <typename T, typename... Args>
std::shared_ptr<T> MakeSharedNoThrow(Args&&... args) {
  try {
    return std::make_shared<T>(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    ZUN_LOG(kError, "TRY_CATCH_UTILS", "Make shared bad alloc");
  } catch (const std::length_error&) {
    ZUN_LOG(kError, "TRY_CATCH_UTILS", "Make shared length error");
  }
  return nullptr;
}

// An array of 1 to 524,288,000 elements. Numbers are not zeroed.
template <typename T>
std::shared_ptr<T[]> MakeSharedArrayNoThrow(int64_t count) {
  constexpr int64_t kMaxCount = int64_t{500} * 1024 * 1024;
  if (count < 1 || count > kMaxCount) {
    ZUN_LOG(kError, "TRY_CATCH_UTILS", "Make shared array size is error");
    return nullptr;
  }
  try {
    return std::shared_ptr<T[]>(new T[count]);
  } catch (const std::bad_alloc&) {
    ZUN_LOG(kError, "TRY_CATCH_UTILS", "Make shared array bad alloc");
  } catch (const std::length_error&) {
    ZUN_LOG(kError, "TRY_CATCH_UTILS", "Make shared array length error");
  }
  return nullptr;
}
