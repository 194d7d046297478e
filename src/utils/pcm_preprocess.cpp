#include "utils/pcm_preprocess.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "platform/log.h"

namespace Tonmerk::SpeechUtils {
namespace {

constexpr char kLogTag[] = "TRY_CATCH_UTILS";
constexpr double kTargetPeak = 23197.259516915048;  // 32767 * 10^(-3 / 20)
constexpr size_t kFrameLength = 1600;
constexpr uint32_t kSilentMeanMagnitude = 50;
constexpr ptrdiff_t kShortestStuckRun = 4;

bool IsSilent(std::span<const int16_t> frame) {
  uint32_t energy = 0;
  for (const int16_t sample : frame) energy += std::abs(sample);
  return energy <= kSilentMeanMagnitude * frame.size();
}

void AppendWithoutStuckRuns(std::span<const int16_t> frame, std::vector<int16_t>& out) {
  const auto endOfRun = [&frame](auto from, int16_t value) {
    return std::find_if(from, frame.end(), [value](int16_t sample) { return sample != value; });
  };
  auto keepFrom = endOfRun(frame.begin(), 0);
  for (auto run = keepFrom; (run = std::adjacent_find(run, frame.end())) != frame.end();) {
    const auto runEnd = endOfRun(run, *run);
    if (runEnd - run >= kShortestStuckRun) {
      out.insert(out.end(), keepFrom, run);
      keepFrom = runEnd;
    }
    run = runEnd;
  }
  out.insert(out.end(), keepFrom, frame.end());
}

}  // namespace

void DoDBNormInPlace(std::span<int16_t> samples) {
  if (samples.empty()) {
    ZUN_LOGE("buffer is nullptr or size is zero");
    return;
  }
  int peak = 0;
  for (const int16_t sample : samples) peak = std::max(peak, std::abs(sample));
  if (peak == 0) {
    ZUN_LOGE("sample max is zero");
    return;
  }
  for (int16_t& sample : samples) sample = static_cast<int16_t>(sample * kTargetPeak / peak);
}

std::vector<int16_t> DoDBNorm(std::span<const int16_t> samples) {
  if (samples.empty()) {
    ZUN_LOGE("invalid input params, %{public}u", 0U);
    return {};
  }
  std::vector<int16_t> normalised(samples.begin(), samples.end());
  DoDBNormInPlace(normalised);
  return normalised;
}

std::vector<int16_t> DeleteSilence(std::span<const int16_t> samples) {
  if (samples.empty()) {
    ZUN_LOGE("in buffer is nullptr or in size is zero");
    return {};
  }
  std::vector<int16_t> kept;
  kept.reserve(samples.size());
  for (size_t start = 0; start < samples.size(); start += kFrameLength) {
    const auto frame = samples.subspan(start, std::min(kFrameLength, samples.size() - start));
    if (!IsSilent(frame)) AppendWithoutStuckRuns(frame, kept);
  }
  return kept;
}

void FilterProcess(std::span<float> samples, const FilterParams& params) {
  if (samples.empty()) {
    ZUN_LOGE("buffer is nullptr or size is zero");
    return;
  }
  const bool valid = params.fc > 0.0F && params.fs > 0.0F;
  if (!valid) {
    ZUN_LOGE("filter params is invalid");
    return;
  }
  const auto a = static_cast<float>(std::exp(-2.0 * std::numbers::pi * params.fc / params.fs));
  // Backwards, so that each sample still meets its unfiltered predecessor.
  for (size_t i = samples.size() - 1; i > 0; --i) {
    samples[i] = (1.0F - a) * samples[i] + a * samples[i - 1];
  }
}

}  // namespace Tonmerk::SpeechUtils
