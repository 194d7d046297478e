// Years of wake-ups in a row, with learning after each that was accepted. It fails unless all that
// the engine holds levels off, and the last wake-ups are as fast as the first.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "backend/npu/zun_nnet_computer_client.h"
#include "device/npu/npu_control.h"
#include "device/tee/tee_control.h"
#include "support/deployment.h"

namespace Tonmerk::Testing {
namespace {

namespace fs = std::filesystem;
using Speech::Utils::ZunNnetComputerClient;

constexpr int kWakeUps = 20000;
// The x-vector learner's memory rises and falls over about 1,100 wake-ups, and each half of a run
// must hold whole cycles of it for their peaks to compare.
constexpr int kBriefWakeUps = 6000;
constexpr int kTimedWakeUps = 1000;  // At either end.
constexpr double kMaxSlowdown = 1.5;
// Prime, so that the gauges are read at every point of a cycle of learning.
constexpr int kWakeUpsPerReading = 37;
constexpr int kWakeUpsPerImpostor = 10;
constexpr int kTakes = 23;
constexpr int kOwner = 2;
constexpr int kImpostor = 5;

struct Device {
  explicit Device(const Deployment& deployment) : host(deployment) {}

  TempDir secureStorage;
  Sim::TeeControl tee{secureStorage.Path()};
  Sim::NpuControl npu;
  DeployedHost host;
};

double CountEntries(const std::string& dir) {
  return static_cast<double>(std::distance(fs::directory_iterator(dir), {}));
}

double CountEntriesBelow(const std::string& dir) {
  return static_cast<double>(std::distance(fs::recursive_directory_iterator(dir), {}));
}

double KbBelow(const std::string& dir) {
  uintmax_t bytes = 0;
  for (const std::string& file : ListFiles(dir)) bytes += fs::file_size(fs::path(dir) / file);
  return static_cast<double>(bytes) / 1024;
}

double HeapKb(Device&) {
  const struct mallinfo2 heap = mallinfo2();
  return static_cast<double>(heap.uordblks + heap.hblkhd) / 1024;
}

double ResidentKb(Device&) {
  double mapped = 0;
  double resident = 0;
  std::ifstream("/proc/self/statm") >> mapped >> resident;
  return resident * getpagesize() / 1024;
}

// The pool tells only by running out.
double TakenPoolSlots(Device&) {
  std::vector<std::shared_ptr<Speech::Utils::INnetComputer>> spare;
  while (auto computer = ZunNnetComputerClient::AllocInst()) spare.push_back(std::move(computer));
  return static_cast<double>(ZunNnetComputerClient::kMaxInstances - spare.size());
}

double HistoryBytes(Device& device) {
  return static_cast<double>(fs::file_size(device.host.Stored("zun_history_info.dat")));
}

struct Gauge {
  const char* name;
  double (*read)(Device&);
  double slack = 0;  // By how much its peak in the second half may exceed that in the first.
};

constexpr Gauge kGauges[] = {
    {"heap_kb", HeapKb, 64},
    {"resident_kb", ResidentKb, 4096},
    // The system lists a learning's thread for a moment after it was joined.
    {"threads", [](Device&) { return CountEntries("/proc/self/task"); }, 1},
    {"descriptors", [](Device&) { return CountEntries("/proc/self/fd"); }},
    {"pool_slots", TakenPoolSlots},
    {"npu_objects", [](Device& device) -> double { return device.npu.LiveObjects(); }},
    {"tee_objects", [](Device& device) -> double { return device.tee.LiveObjects(); }},
    {"ta_models", [](Device& device) { return CountEntriesBelow(device.secureStorage.Path()); }},
    // Its counters gain digits.
    {"history_bytes", HistoryBytes, 64},
    {"data_entries", [](Device& device) { return CountEntriesBelow(device.host.Stored()); }},
    // Takes differ in length.
    {"data_kb", [](Device& device) { return KbBelow(device.host.Stored()); }, 64},
};

// " 12.3", with one decimal at most.
std::string Figure(double value) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), " %.4g", std::round(value * 10) / 10);
  return text.data();
}

// The first decile, which says what the engine needs and not how busy the machine was.
double UndisturbedTime(std::span<double> times) {
  std::ranges::sort(times);
  return times[times.size() / 10];
}

class Soak {
 public:
  Soak(const Deployment& deployment, int wakeUps)
      : deployment_(deployment), wakeUps_(wakeUps), device_(deployment) {}

  bool Enroll() {
    if (host_.Start() != 0 || host_.EnrollVoice(kOwner, "ann").firstArg != 0) return false;
    // A learning's reply then tells whether it changed a model.
    host_.SetParameter(R"({"set_reenroll": true})");
    return true;
  }

  void WakeUp(int turn) {
    const bool isOwner = turn % kWakeUpsPerImpostor != 0;
    const auto start = std::chrono::steady_clock::now();
    const bool accepted =
        host_.Recognize(isOwner ? kOwner : kImpostor, DeployedHost::kFreshTake + turn % kTakes)
            .has_value();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    microseconds_[turn] = std::chrono::duration<double, std::micro>(elapsed).count();
    (isOwner ? ownersRejected_ : impostorsAccepted_) += accepted != isOwner ? 1 : 0;

    host_.Engine().HandleWakeupResult();
    if (accepted && host_.Learn(R"({"set_is_high_pcm_confidence": true})") == 0) ++modelsLearned_;
    if (turn % kWakeUpsPerReading == 0) ReadGauges(peaks_[turn < wakeUps_ / 2 ? 0 : 1]);
  }

  // Answers what went wrong, if anything did. The label lists the gauges whose peak grew from the
  // first half to the second, and by how much.
  std::string Report(benchmark::State& state) {
    benchmark::UserCounters& counters = state.counters;
    std::string faults;
    std::string grown;
    for (size_t i = 0; const Gauge& gauge : kGauges) {
      const double growth = peaks_[1][i] - peaks_[0][i];
      counters[gauge.name] = peaks_[1][i++];
      if (growth >= 0.05) grown += (grown.empty() ? " " : ", ") + (gauge.name + Figure(growth));
      if (growth > gauge.slack)
        faults += gauge.name + (" grew by " + std::to_string(growth) + "; ");
    }
    state.SetLabel("grew:" + (grown.empty() ? " nothing" : grown));
    const double first = UndisturbedTime(std::span(microseconds_).first(kTimedWakeUps));
    const double last = UndisturbedTime(std::span(microseconds_).last(kTimedWakeUps));
    counters["first_us"] = first;
    counters["last_us"] = last;
    counters["owners_rejected"] = ownersRejected_;
    if (last > first * kMaxSlowdown) faults += "slower by " + std::to_string(last / first) + "; ";
    if (impostorsAccepted_ > 0) faults += "an impostor was accepted; ";
    if (ownersRejected_ > wakeUps_ / 10) faults += "the owner was locked out; ";
    if (deployment_.Learns()) {
      counters["models_learned"] = modelsLearned_;
      if (modelsLearned_ == 0) faults += "nothing was learned; ";
    }
    return faults;
  }

 private:
  using Peaks = std::array<double, std::size(kGauges)>;

  void ReadGauges(Peaks& peaks) {
    host_.TakeReplies();
    for (size_t i = 0; i < peaks.size(); ++i)
      peaks[i] = std::max(peaks[i], kGauges[i].read(device_));
  }

  const Deployment deployment_;
  const int wakeUps_;
  Device device_;
  DeployedHost& host_ = device_.host;
  std::vector<double> microseconds_ = std::vector<double>(wakeUps_);
  std::array<Peaks, 2> peaks_{};  // Of either half of the run.
  int ownersRejected_ = 0;
  int impostorsAccepted_ = 0;
  int modelsLearned_ = 0;
};

void RunSoak(benchmark::State& state, const Deployment& deployment) {
  Soak soak(deployment, static_cast<int>(state.max_iterations));
  if (!soak.Enroll()) {
    state.SkipWithError("no enrolment");
    return;
  }
  int turn = 0;
  for (auto _ : state) soak.WakeUp(turn++);
  const std::string faults = soak.Report(state);
  if (!faults.empty()) state.SkipWithError(faults.c_str());
}

// "GmmInTa" is soak_gmm_in_ta.
std::string SoakName(const Deployment& deployment) {
  std::string name = "soak";
  for (const char letter : std::string_view(deployment.name)) {
    if (std::isupper(letter) != 0) name += '_';
    name += static_cast<char>(std::tolower(letter));
  }
  return name;
}

void Register(const std::string& name, const Deployment& deployment, int wakeUps) {
  benchmark::RegisterBenchmark(name.c_str(), RunSoak, deployment)
      ->Iterations(wakeUps)
      ->Repetitions(1)
      ->UseRealTime();
}

// Each of the full soaks takes a minute or two, so they run only on request:
//
//   ./run bench --benchmark_filter=^soak_
[[maybe_unused]] const bool kRegistered = [] {
  for (const Deployment& deployment : kDeployments) {
    Register(SoakName(deployment), deployment, kWakeUps);
    if (SoakName(deployment) == "soak_xvector_local")
      Register("brief_soak", deployment, kBriefWakeUps);
  }
  return true;
}();

}  // namespace
}  // namespace Tonmerk::Testing
