#pragma once

#include "platform/log.h"

namespace Tonmerk::Zun {

// To whoever reads the log, all parts of the engine are one.
inline constexpr char kLogTag[] = "ZUN ZunEngine";

}  // namespace Tonmerk::Zun
