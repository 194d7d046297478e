// A whole verification as a host sees it, from WritePcm to the reply: 2 s of speech, and the
// data directory on tmpfs.
#include <benchmark/benchmark.h>

#include "full_size_models.h"
#include "instant_network.h"
#include "support/host.h"
#include "support/voices.h"

namespace Tonmerk::Testing {
namespace {

void VerifyOwner(benchmark::State& state, Host& host) {
  if (host.Init() != 0 || host.EnrollSpeaker(0).firstArg != 0) {
    state.SkipWithError("no enrolment");
    return;
  }
  // In turns, so that each verification has a new score to write into the history.
  const Buffer takes[] = {Utterance(Speak(0, 0, 3, 32000)), Utterance(Speak(0, 0, 4, 32000))};
  host.Engine().StartVerification();

  size_t turn = 0;
  for (auto _ : state) {
    host.Engine().WritePcm({takes[turn++ % 2]});
    if (host.Await(Zun::IZunEngine::ENGINE_MSG_VERIFICATION_RESULT).firstArg != 1) {
      state.SkipWithError("the owner was rejected");
      break;
    }
  }
}

// 256 mixtures.
void GmmVerify(benchmark::State& state) {
  Host host;
  host.Info().modelDir = FullSizeModelDir();
  VerifyOwner(state, host);
}
BENCHMARK(GmmVerify)->Name("gmm_verify")->UseRealTime();

// PLDA. The instant network knows no voices, so any score passes; a failure still does not.
void XvectorVerify(benchmark::State& state) {
  Host host(kXvectorPldaScorer,
            {{"ModelConfig.Xvector[0].EnrollModelThreshold", "[[-1e4, -1e4, -1e4]]"}});
  UseInstantNetwork(host.Models());
  VerifyOwner(state, host);
}
BENCHMARK(XvectorVerify)->Name("xvector_verify")->UseRealTime();

}  // namespace
}  // namespace Tonmerk::Testing
