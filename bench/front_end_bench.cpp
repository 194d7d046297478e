// The embedding front ends on 2 s of speech: features, compression, normalisation, voiced frames.
#include <vector>

#include <benchmark/benchmark.h>

#include "embedding/pipeline/kaldi_feature_extract_decorator.h"
#include "support/voices.h"

namespace Tonmerk::Zun {
namespace {

void FrontEnd(benchmark::State& state, FeatureExtractAlgType type) {
  const std::vector<int16_t> pcm = Testing::Speak(0, 0, 0, 32000);
  // Converts each sample without scaling, so the floats keep the 16-bit range. Done before the
  // loop, it is not timed.
  const std::vector<float> samples(pcm.begin(), pcm.end());
  KaldiFeatureExtractDecorator frontEnd(FeatureExtractFactory::CreateFeatureExtract(type), {}, {});

  for (auto _ : state) {
    // A fresh matrix each time, so its allocation is timed and an earlier iteration's features
    // cannot satisfy the check.
    FloatMatrix features;
    if (frontEnd.FeatureExtract(samples, features) != ERROR_CODE_SUCCESS || features.Empty()) {
      // Marks the run as failed but does not leave the loop; the break does.
      state.SkipWithError("no features");
      break;
    }
  }
}
BENCHMARK_CAPTURE(FrontEnd, mfcc, FEATURE_EXTRACT_MFCC)->Name("mfcc_front_end");
BENCHMARK_CAPTURE(FrontEnd, fbank, FEATURE_EXTRACT_FBANK)->Name("fbank_front_end");

}  // namespace
}  // namespace Tonmerk::Zun
