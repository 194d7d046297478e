// A child that fork() made without exec has copies of its parent's objects, and none of the
// threads that they started but the one that forked. It may only let go of those objects.
#pragma once

#include <pthread.h>

namespace Tonmerk::Speech::Utils {

// For a condition variable on which no thread of this process waits, though one of a parent may
// have: destroying it would wait for that thread for ever.
inline void ForgetWaiters(pthread_cond_t& condition) { condition = PTHREAD_COND_INITIALIZER; }

}  // namespace Tonmerk::Speech::Utils
