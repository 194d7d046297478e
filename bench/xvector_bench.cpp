// The embedding algorithm alone: 2 s of speech, the MFCC front end, a network that answers at once,
// and PLDA against one model or many.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "config/history_info_mgr.h"
#include "embedding/xvector/xvector_algorithm.h"
#include "instant_network.h"
#include "support/model_dir.h"
#include "support/voices.h"

namespace Tonmerk::Zun {
namespace {

std::vector<int16_t> Take(int speaker, int take) { return Testing::Speak(speaker, 0, take, 32000); }

void XvectorScore(benchmark::State& state, int speakers) {
  const Testing::ModelDir modelDir(Testing::kXvectorPldaScorer);
  Testing::UseInstantNetwork(modelDir);
  const Testing::TempDir data;
  // The history's own benchmark has the cost of writing it.
  const HistoryInfoMgr::WriteBatch batch(HistoryInfoMgr::GetInst(data.Path()));
  XvectorAlgorithm algorithm;
  algorithm.Init({.modelDir = modelDir.Path(),
                  .dataDir = data.Path(),
                  .enrollNum = 1,
                  .algType = ALG_TYPE_XVECTOR});
  ModelList models(speakers);
  for (int i = 0; i < speakers; ++i) algorithm.Enroll(Take(i, 0), false, {}, models[i]);

  const std::vector<int16_t> pcm = Take(0, 1);
  for (auto _ : state) {
    const VerificationList results = algorithm.Verify(pcm, {}, models);
    if (results.empty() || !IsScore(results.back().score)) {
      state.SkipWithError("no score");
      break;
    }
  }
}
BENCHMARK_CAPTURE(XvectorScore, one, 1)->Name("xvector_algorithm_verify_1");
BENCHMARK_CAPTURE(XvectorScore, many, 128)->Name("xvector_algorithm_verify_128");

}  // namespace
}  // namespace Tonmerk::Zun
