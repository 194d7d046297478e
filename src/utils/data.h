#pragma once

#include <string>

#include "zun/error_code.h"

namespace Tonmerk::Zun {

// Something that can store itself under a path: a recording or a model.
class IData {
 public:
  virtual ~IData() = default;

  virtual ErrorCode Save(const std::string& path) = 0;
};

}  // namespace Tonmerk::Zun
