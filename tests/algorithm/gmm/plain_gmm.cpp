/*
 * Computes features, top lists, scores and adapted means term by term as a reference. Samples pass
 * through Normalised, are cut into frames of 320 every 160 and become 16 cepstra a frame, to which
 * Features adds deltas. Top ranks the background's mixtures, Score compares speaker and background
 * over those lists, and Adapt repeats EmStep and then blends the means. The densities come from
 * the shared likelihood functions, so an error in those would not show here.
 */
#include "plain_gmm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <numeric>
#include <utility>
#include <vector>

#include "numerics/gmm_likelihood.h"

namespace Tonmerk::Zun::Plain {
namespace {

// As short as the front end's.
constexpr double kPi = 3.14159265358979;
using Cepstra = std::array<float, 16>;

std::vector<float> Normalised(std::span<const int16_t> pcm) {
  std::vector<float> x(pcm.begin(), pcm.end());
  const float mean = std::accumulate(x.begin(), x.end(), 0.0F) / x.size();
  // std::round takes halves away from zero, so 0.5 becomes 1 and -0.5 becomes -1. The peak below
  // is the highest sample, not the largest magnitude, and must be above 0 because it divides.
  for (float& v : x) v = std::round(std::clamp(v - mean, -32767.0F, 32767.0F));
  const float peak = std::ranges::max(x);
  for (float& v : x) v = static_cast<float>(v * 23197.259516915048 / peak);
  return x;
}

std::array<double, 256> Magnitudes(const float* frame) {
  static const auto kTurns = [] {
    std::array<std::complex<double>, 512> turns;
    for (int i = 0; i < 512; ++i) turns[i] = std::polar(1.0, -6.28318530717958 * i / 512);
    return turns;
  }();
  std::array<double, 320> x{};
  for (int j = 0; j < 320; ++j) {
    // The sample before the first is taken to equal it, which leaves 1 - 0.97 = 0.03 of it.
    x[j] = j > 0 ? frame[j] - 0.9700000286102295 * frame[j - 1] : frame[0] * 0.029999971389770508;
    x[j] *= 0.54 - 0.46 * std::cos(6.28318530717958 * j / 319);
  }
  std::array<double, 256> magnitudes{};
  for (int k = 0; k < 256; ++k) {
    std::complex<double> sum;
    // The turns repeat after 512 steps, so one table serves any product k * j. The transform's
    // other 192 inputs are zeros and add nothing.
    for (int j = 0; j < 320; ++j) sum += x[j] * kTurns[k * j % 512];
    magnitudes[k] = static_cast<float>(std::abs(sum));
  }
  return magnitudes;
}

// The left foot of triangle `i`, the peak of the one before, and the right foot of the one before
// that.
float Corner(int i) {
  const float low = 1127 * std::log(1 + 250.0F / 700);
  const float step = (1127 * std::log(1 + 7800.0F / 700) - low) / 25;
  return i == 0 ? 250 : i == 25 ? 7800 : (std::exp((low + step * i) / 1127) - 1) * 700;
}

Cepstra CepstraOf(const float* frame) {
  const auto magnitudes = Magnitudes(frame);
  std::array<double, 24> logEnergies{};
  for (int b = 0; b < 24; ++b) {
    const float left = Corner(b), peak = Corner(b + 1), right = Corner(b + 2);
    double energy = 0;
    // Bins are 31.25 Hz apart: bin 8 lies at 250 Hz and bin 249 at 7781.25, the last below 7800.
    for (int k = 8; k <= 249; ++k) {
      const float hz = k * 31.25F;
      if (hz >= left && hz < peak) energy += magnitudes[k] * (1 - (hz - peak) / (left - peak));
      if (hz >= peak && hz < right) energy += magnitudes[k] * ((hz - right) / (peak - right));
    }
    // Below an energy of 1 the result is held at 0, which also keeps log(0) out.
    logEnergies[b] = energy >= 1 ? std::log(energy) : 0;
  }
  Cepstra cepstra{};
  for (int k = 1; k <= 16; ++k) {
    double sum = 0;
    for (int b = 0; b < 24; ++b) {
      const int angle = k * (2 * b + 1);
      // The cosine changes sign after half a turn, or 48: k = 3 and b = 10 give 63, so the term
      // uses -cos(15 * pi / 48).
      sum += logEnergies[b] * std::cos(angle % 48 * kPi / 48) * (angle / 48 % 2 ? -1 : 1);
    }
    const auto lifter = static_cast<float>(1 + 11 * std::sin(k * kPi / 22));
    cepstra[k - 1] = static_cast<float>(sum * std::sqrt(2.0 / 24) * lifter);
  }
  return cepstra;
}

std::vector<double> LogProbs(const GmmInfo& model, std::span<const float> frame) {
  std::vector<double> logProbs;
  for (int32_t m = 0; m < model.numMixtures; ++m) {
    logProbs.push_back(LMixProb(model, frame, m) + LogWeight(model.weights[m]));
  }
  return logProbs;
}

// Answers the mean log-likelihood before the step.
double EmStep(GmmInfo& model, const FeaturesInfo& features) {
  std::vector<double> occupancy(model.numMixtures), first(model.means.size()), second(first);
  double total = 0;
  for (int32_t t = 0; t < features.numFrames; ++t) {
    const auto x = features.Frame(t);
    const auto logProbs = LogProbs(model, x);
    const double sum = std::accumulate(logProbs.begin(), logProbs.end(), kLogZero, LogAdd);
    total += sum;
    for (int32_t m = 0; m < model.numMixtures; ++m) {
      // This is the share of the frame that mixture m explains; a frame's shares add up to 1.
      const double p = std::exp(logProbs[m] - sum);
      occupancy[m] += p;
      for (int32_t d = 0; d < model.dim; ++d) {
        first[m * model.dim + d] += p * x[d];
        second[m * model.dim + d] += p * x[d] * x[d];
      }
    }
  }
  for (size_t i = 0; i < first.size(); ++i) {
    // A mixture without any share in the frames would divide by 0 below, so the features have to
    // support each one.
    const double count = occupancy[i / model.dim];
    model.weights[i / model.dim] = count / features.numFrames;
    const double mean = model.means[i] = first[i] / count;
    model.variances[i] = std::clamp(second[i] / count - mean * mean, 0.05, 10.0);
  }
  model.UpdateLogDets();
  return total / features.numFrames;
}

}  // namespace

FeaturesInfo Features(std::span<const int16_t> pcm) {
  const std::vector<float> x = Normalised(pcm);
  std::vector<Cepstra> c;
  for (size_t start = 0; start + 320 <= x.size(); start += 160) c.push_back(CepstraOf(&x[start]));

  const auto n = static_cast<int32_t>(c.size());
  FeaturesInfo features{n, 32, std::vector<float>(c.size() * 32)};
  for (int k = 0; k < 16; ++k) {
    const auto at = [&](int t) { return c[std::clamp(t, 0, n - 1)][k]; };
    float sum = 0, squares = 0;
    for (int t = 0; t < n; ++t) sum += at(t), squares += at(t) * at(t);
    const float mean = sum / n, variance = squares / n - mean * mean;
    for (int t = 0; t < n; ++t) {
      features.frames[t * 32 + k] = (at(t) - mean) / (variance > 0 ? std::sqrt(variance) : 1);
      // The deltas use the cepstra before normalisation, with the end frames repeated past the
      // edges. Where a cepstrum rises by s a frame, this gives (2s + 8s) / 10 = s.
      features.frames[t * 32 + 16 + k] =
          n < 5 ? 0 : (at(t + 1) - at(t - 1) + 2 * (at(t + 2) - at(t - 2))) / 10;
    }
  }
  return features;
}

TopLists Top(const GmmInfo& ubm, const FeaturesInfo& features) {
  TopLists top{std::min(30, ubm.numMixtures)};
  for (int32_t t = 0; t < features.numFrames; ++t) {
    std::vector<std::pair<float, int32_t>> ranking;
    for (const double logProb : LogProbs(ubm, features.Frame(t))) {
      ranking.emplace_back(logProb, ranking.size());
    }
    // The scores were narrowed to float, so close ones can be equal; the second member of the pair
    // then puts the higher index first.
    std::ranges::sort(ranking, std::greater());
    for (int32_t k = 0; k < top.topN; ++k) top.topIndices.push_back(ranking[k].second);
  }
  return top;
}

double Score(const GmmInfo& ubm, const GmmInfo& speaker, const FeaturesInfo& features) {
  const TopLists top = Top(ubm, features);
  return (LTopProb(speaker, features, top).value() - LTopProb(ubm, features, top).value()) /
         features.numFrames;
}

GmmInfo Adapt(const GmmInfo& start, const FeaturesInfo& features) {
  GmmInfo trained = start;
  double previous = 0;
  for (int i = 0; i < 10; ++i) {
    const double likelihood = EmStep(trained, features);
    // The step is already taken when this stops the loop. The 0.01 avoids a division by 0 while
    // previous is still 0.
    if (std::abs((likelihood - previous) / (previous + 0.01)) <= 1e-5) break;
    previous = likelihood;
  }
  GmmInfo adapted = start;
  for (size_t i = 0; i < adapted.means.size(); ++i) {
    const double n = trained.weights[i / trained.dim] * features.numFrames;
    // With n = 3, a trained mean of 2 and a starting mean of 1, this gives (6 + 1.5) / 4.5 = 1.67.
    // The more frames a mixture has, the closer it comes to the trained mean.
    adapted.means[i] = (n * trained.means[i] + 1.5 * start.means[i]) / (n + 1.5);
  }
  return adapted;
}

}  // namespace Tonmerk::Zun::Plain
