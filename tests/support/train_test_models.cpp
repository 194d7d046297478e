// A step of the build: trains the directory that support/model_dir.h hands out copies of. It is
// small, because this also runs under an emulator and under the sanitizers.
#include "model_tool/model_directory.h"
#include "support/background_corpus.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto corpus =
      Tonmerk::Testing::BackgroundCorpus(/*speakers=*/16, /*phrases=*/2, /*takes=*/4);
  Tonmerk::Sim::TrainModelDirectory(corpus, {.mixtures = 40}).Write(argv[1]);
  return 0;
}
