/*
 * Trains a model directory from a folder of recordings. Options are taken off the front of the
 * arguments until the two folders are left; then the corpus is read, trained on and written out.
 * Progress and errors go to standard error, and both bad arguments and failures end with status 2.
 */
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "model_tool/corpus.h"
#include "model_tool/model_directory.h"

namespace {

constexpr char kUsage[] =
    R"(usage: zun-model-tool [--mixtures N] [--scorer NAME] SPEECH-DIR MODEL-DIR

Trains the background models and writes a configuration with thresholds that fit them.

  SPEECH-DIR    holds SPEAKER/PHRASE_TAKE.wav (16 kHz, 16-bit, mono), with several takes of each
                phrase, and speakers.tsv with a line "SPEAKER<tab>f" or "SPEAKER<tab>m" for each
  MODEL-DIR     is created if need be
  --mixtures N  the size of the GMM background models, 1 to 256 (default 256)
  --scorer NAME the scorer that the configuration selects: gmm (default), xvector_plda,
                xvector_cosine, fused, rvector or multi_speaker. The models serve them all, and
                MODEL-DIR/scorers/ gets a configuration for each, with thresholds fitted to
                these models: copy one over MODEL-DIR/zun_domainDict_03.dat to change scorers

Exit status: 0 done, 2 failed, as with zun-host.
)";

// The whole text must be a number that fits: "12x", an empty text and an overflowing value are all
// refused. The range of mixtures is checked later, by AddGmmModels.
bool ParseNumber(std::string_view text, int32_t& number) {
  const auto [end, error] = std::from_chars(text.begin(), text.end(), number);
  return error == std::errc() && end == text.end();
}

// Leaves the two folders in `args`.
bool TakeOptions(std::vector<std::string>& args, Tonmerk::Sim::TrainingOptions& options) {
  // Options come in pairs and must precede the folders. "--mixtures 64 in out" loses its first two
  // arguments and leaves "in out", whereas an option without a value ends the loop and fails the
  // count below.
  while (args.size() >= 2 && args[0].starts_with("-")) {
    if (args[0] == "--scorer") {
      // Any name is accepted here; TrainModelDirectory throws if no scorer bears it.
      options.scorer = args[1];
    } else if (args[0] != "--mixtures" || !ParseNumber(args[1], options.mixtures)) {
      return false;
    }
    args.erase(args.begin(), args.begin() + 2);
  }
  return args.size() == 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace Tonmerk::Sim;

  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  TrainingOptions options;
  if (!TakeOptions(args, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  options.progress = [](const std::string& step) { std::fprintf(stderr, "%s\n", step.c_str()); };

  try {
    // Writing starts only once all training has succeeded, so a failed training leaves MODEL-DIR
    // as it was.
    TrainModelDirectory(ReadCorpus(args[0]), options).Write(args[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zun-model-tool: %s\n", error.what());
    return 2;
  }
  options.progress("wrote " + args[1]);
  return 0;
}
