// Must not compile: the format wants a text and is given a number.
#include "platform/log.h"

constexpr char kLogTag[] = "Misfit";

void LogMisfit() { ZUN_LOGE("user %{public}s", 7); }
