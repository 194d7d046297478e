#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tonmerk::Sim {

struct Recording {
  std::string speaker;
  std::string phrase;  // Recordings with the same speaker and phrase are takes of one another.
  bool female = false;
  std::vector<int16_t> pcm;  // 16 kHz mono
};

using Corpus = std::vector<Recording>;

// Reads every `dir`/SPEAKER/PHRASE_TAKE.wav, in the order of their paths. `dir`/speakers.tsv has a
// line for each speaker: the name, a tab, and "f" or "m". Throws std::runtime_error with a line fit
// for the user when anything is missing, or a file is not 16-bit mono PCM at 16 kHz.
Corpus ReadCorpus(const std::string& dir);

}  // namespace Tonmerk::Sim
