// Runs the benchmarks, then lists each in yardsticks: multiples of the time that this machine takes
// for a fixed piece of arithmetic, so that figures can be compared between machines.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <kiss_fftr.h>

#include "platform/log.h"

namespace {

constexpr char kYardstick[] = "yardstick";
constexpr char kDefaultFilter[] = "-^soak_";  // All but those that take minutes.

void Yardstick(benchmark::State& state) {
  constexpr int kPoints = 512;
  constexpr int kTransforms = 200;
  // Given no memory to use, kiss_fftr_alloc takes its own from malloc, hence std::free as the
  // deleter.
  const std::unique_ptr<kiss_fftr_state, decltype(&std::free)> fft(
      kiss_fftr_alloc(kPoints, 0, nullptr, nullptr), std::free);
  std::array<float, kPoints> samples{};
  std::iota(samples.begin(), samples.end(), 0.0F);
  // A real transform of 512 points gives 512 / 2 + 1 = 257 bins.
  std::array<kiss_fft_cpx, kPoints / 2 + 1> spectrum{};

  for (auto _ : state) {
    for (int i = 0; i < kTransforms; ++i) kiss_fftr(fft.get(), samples.data(), spectrum.data());
    benchmark::DoNotOptimize(spectrum);
  }
}
BENCHMARK(Yardstick)->Name(kYardstick);

// Prints as usual, and keeps the best wall-clock time of each benchmark's repetitions.
class YardstickReporter : public benchmark::ConsoleReporter {
 public:
  YardstickReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      failed_ |= run.error_occurred;
      // Skips aggregates over repetitions, such as the mean, and failed runs, whose times mean
      // nothing.
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      double& best = BestSeconds(run.run_name.function_name);
      // The accumulated time is the run's total in seconds, hence the division: 2 s over 1000
      // iterations is 0.002 s.
      best = std::min(best, run.real_accumulated_time / static_cast<double>(run.iterations));
    }
  }

  void PrintYardsticks() {
    // Copied before the loop, since BestSeconds may append to best_, which would invalidate the
    // loop's references.
    const double yardstick = BestSeconds(kYardstick);
    std::printf("\n");
    for (const auto& [name, seconds] : best_) {
      if (name == kYardstick) continue;
      const double figure = seconds / yardstick;
      // Three significant digits, never with an exponent.
      const int decimals = std::max(2, 2 - static_cast<int>(std::floor(std::log10(figure))));
      // 0.0123 has floor(log10) = -2 and so gets 4 decimals; 123.4 gets the minimum of 2 and
      // prints as 123.40.
      std::printf("%s %.*f yardsticks\n", name.c_str(), decimals, figure);
    }
  }

  // Infinity stands for a benchmark without a timed run. Asking adds such an entry for the
  // yardstick, which PrintYardsticks skips by name.
  bool HasYardstick() { return std::isfinite(BestSeconds(kYardstick)); }
  bool Failed() const { return failed_; }

 private:
  // The reference holds until a new name makes the vector grow.
  double& BestSeconds(const std::string& name) {
    for (auto& [known, seconds] : best_) {
      if (known == name) return seconds;
    }
    return best_.emplace_back(name, std::numeric_limits<double>::infinity()).second;
  }

  std::vector<std::pair<std::string, double>> best_;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  Tonmerk::Platform::SetLogLevel(Tonmerk::Platform::LogLevel::kOff);

  YardstickReporter reporter;
  const std::string filter = benchmark::GetBenchmarkFilter();
  benchmark::RunSpecifiedBenchmarks(&reporter, filter.empty() ? kDefaultFilter : filter);
  // The filter may have left the yardstick out, and the figures need it as their divisor.
  if (!reporter.HasYardstick()) benchmark::RunSpecifiedBenchmarks(&reporter, kYardstick);
  reporter.PrintYardsticks();
  return reporter.Failed() ? 1 : 0;
}
