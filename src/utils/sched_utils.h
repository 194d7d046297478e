#pragma once

#include <sched.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Tonmerk::Speech::Utils {

enum CpusType : int32_t {
  CPUS_TYPE_SLOW = 0,  // The CPUs of the lowest capacity.
  CPUS_TYPE_FAST = 1,  // All others.
};

// Moves the calling thread between the CPUs of a device whose cores differ in speed.
class SchedUtils {
 public:
  // Where the capacities are unknown or all the same, this logs and the thread stays where it is.
  static void BindFastCpus();

  // Lets the thread run on every CPU again.
  static void UnbindCpus();

  // Looks at the files cpuN/cpu_capacity of `cpuDir`, for N below `cpuCount`. Nothing when one of
  // them cannot be read.
  static std::optional<cpu_set_t> FindCpusWithCapacity(CpusType type, const std::string& cpuDir,
                                                       int cpuCount);
};

}  // namespace Tonmerk::Speech::Utils
