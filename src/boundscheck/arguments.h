// The variable arguments of a printing or scanning call.
#pragma once

#include <cstdarg>

// The whole body of a variadic function whose last named parameter is `format`: calls `function`
// with the parameters given and then the argument list.
#define ZUN_FORWARD_ARGUMENTS(function, ...)         \
  va_list argList;                                   \
  va_start(argList, format);                         \
  const int result = function(__VA_ARGS__, argList); \
  va_end(argList);                                   \
  return result

namespace Tonmerk::Bounds {

// Unlike a va_list, this can be passed on by reference on every platform.
class Arguments {
 public:
  explicit Arguments(va_list list) { va_copy(list_, list); }
  ~Arguments() { va_end(list_); }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  template <typename T>
  T Next() {
    return va_arg(list_, T);
  }

 private:
  va_list list_;
};

}  // namespace Tonmerk::Bounds
