// A multi-speaker verification from WritePcm to the reply: 2 s of speech, the MFCC front end, a
// network that answers at once, and PLDA against one speaker or a full store.
#include <string>

#include <benchmark/benchmark.h>

#include "instant_network.h"
#include "support/host.h"
#include "support/voices.h"

namespace Tonmerk::Testing {
namespace {

Buffer Take(int speaker, int take) { return Utterance(Speak(speaker, 0, take, 32000)); }

void MultiSpeakerVerify(benchmark::State& state, int speakers) {
  Host host(kMultiSpeakerScorer);
  UseInstantNetwork(host.Models());
  host.Info().enrollNum = 1;
  bool enrolled = host.Init() == 0;
  for (int i = 0; enrolled && i < speakers; ++i) {
    enrolled = host.Enroll(Take(i / 2, i % 2)) == 0 &&
               host.Commit("speaker_" + std::to_string(i)).firstArg == 0;
  }
  const Buffer utterance = Take(0, 2);
  if (!enrolled || std::ssize(host.Verify(utterance).details.getMemberNames()) != speakers) {
    state.SkipWithError("not every speaker is scored");
    return;
  }

  host.Engine().StartVerification();
  for (auto _ : state) {
    host.Engine().WritePcm({utterance});
    if (host.Await(Zun::IZunEngine::ENGINE_MSG_VERIFICATION_RESULT).firstArg != 1) {
      state.SkipWithError("no scores");
      break;
    }
  }
}
BENCHMARK_CAPTURE(MultiSpeakerVerify, one, 1)->Name("multi_speaker_verify_1")->UseRealTime();
BENCHMARK_CAPTURE(MultiSpeakerVerify, all, 128)->Name("multi_speaker_verify_128")->UseRealTime();

}  // namespace
}  // namespace Tonmerk::Testing
