// The GMM algorithm alone, with 256 mixtures and utterances of 2 s.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "algorithm/gmm/feature_extract.h"
#include "algorithm/gmm/gmm_algorithm.h"
#include "full_size_models.h"
#include "support/files.h"
#include "support/voices.h"

namespace Tonmerk::Zun {
namespace {

std::vector<int16_t> Take(int take) { return Testing::Speak(0, 0, take, 32000); }

// The members are built in the order takes, data, algorithm before the constructor's body runs
// Init. They are destroyed in reverse, so the algorithm is gone before its data directory is.
struct Scorer {
  Scorer() {
    algorithm.Init(
        {.modelDir = Testing::FullSizeModelDir(), .dataDir = data.Path(), .enrollNum = 3});
  }

  // One pointer, null at first, goes through the three calls, and what it holds after the last is
  // the result. GmmEnroll takes null for a failure.
  std::shared_ptr<IModel> Enroll() {
    std::shared_ptr<IModel> model;
    for (const auto& pcm : takes) algorithm.Enroll(pcm, false, {}, model);
    return model;
  }

  // Three takes, to match the enrollNum of 3 given to Init.
  const std::vector<std::vector<int16_t>> takes = {Take(0), Take(1), Take(2)};
  Testing::TempDir data;
  GmmAlgorithm algorithm;
};

void GmmFrontEnd(benchmark::State& state) {
  const std::vector<int16_t> pcm = Take(0);
  for (auto _ : state) {
    if (!FeatureExtract::ComputeFeatures(FeatureExtract::KeepSpeech(pcm))) {
      state.SkipWithError("no features");
      break;
    }
  }
}
BENCHMARK(GmmFrontEnd)->Name("gmm_front_end");

void GmmScore(benchmark::State& state) {
  Scorer scorer;
  const ModelList models = {scorer.Enroll()};
  // Takes 0 to 2 were enrolled, so this one is new to the model.
  const std::vector<int16_t> pcm = Take(3);
  for (auto _ : state) {
    if (scorer.algorithm.Verify(pcm, {}, models).empty()) {
      state.SkipWithError("no score");
      break;
    }
  }
}
BENCHMARK(GmmScore)->Name("gmm_algorithm_verify");

void GmmEnroll(benchmark::State& state) {
  Scorer scorer;
  for (auto _ : state) {
    if (!scorer.Enroll()) {
      state.SkipWithError("no model");
      break;
    }
  }
}
BENCHMARK(GmmEnroll)->Name("gmm_algorithm_enroll");

}  // namespace
}  // namespace Tonmerk::Zun
