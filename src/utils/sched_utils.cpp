#include "utils/sched_utils.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "platform/log.h"

namespace Tonmerk::Speech::Utils {
namespace {

constexpr char kLogTag[] = "SchedUtils";

// The kernel's own view of this machine, so never a path of the simulated device.
constexpr char kCpuDir[] = "/sys/devices/system/cpu";

int CpuCount() {
  static const int count = std::min<long>(sysconf(_SC_NPROCESSORS_CONF), CPU_SETSIZE);
  return count;
}

std::optional<uint32_t> ReadCpuCapacity(const std::string& cpuDir, int cpu) {
  const std::string path = cpuDir + "/cpu" + std::to_string(cpu) + "/cpu_capacity";
  std::ifstream file(path);
  if (!file) {
    ZUN_LOGE("open cpu capacity(%{public}s) failed", path);
    return std::nullopt;
  }
  uint32_t capacity = 0;
  if (!(file >> capacity)) {
    ZUN_LOGE("read cpu failed");
    return std::nullopt;
  }
  return capacity;
}

void SetAffinity(const cpu_set_t& cpus) {
  if (sched_setaffinity(0, sizeof(cpus), &cpus) != 0) ZUN_LOGE("Error setting affinity\n");
}

}  // namespace

void SchedUtils::BindFastCpus() {
  if (const auto cpus = FindCpusWithCapacity(CPUS_TYPE_FAST, kCpuDir, CpuCount())) {
    SetAffinity(*cpus);
  } else {
    ZUN_LOGE("Error detecting cpu topology\n");
  }
}

void SchedUtils::UnbindCpus() {
  cpu_set_t cpus{};
  for (int cpu = 0; cpu < CpuCount(); ++cpu) CPU_SET(cpu, &cpus);
  SetAffinity(cpus);
}

std::optional<cpu_set_t> SchedUtils::FindCpusWithCapacity(CpusType type, const std::string& cpuDir,
                                                          int cpuCount) {
  std::vector<uint32_t> capacities;
  uint32_t lowest = UINT32_MAX;
  for (int cpu = 0; cpu < cpuCount; ++cpu) {
    const std::optional<uint32_t> capacity = ReadCpuCapacity(cpuDir, cpu);
    if (!capacity) return std::nullopt;
    capacities.push_back(*capacity);
    lowest = std::min(lowest, *capacity);
  }
  cpu_set_t cpus{};
  for (int cpu = 0; cpu < cpuCount; ++cpu) {
    if ((capacities[cpu] == lowest) == (type == CPUS_TYPE_SLOW)) CPU_SET(cpu, &cpus);
  }
  return cpus;
}

}  // namespace Tonmerk::Speech::Utils
