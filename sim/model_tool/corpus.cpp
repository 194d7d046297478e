/*
 * Loads a folder of recordings into memory, with one subfolder for each speaker. ReadCorpus reads
 * the list of genders first, then walks the folders and their .wav files in sorted order and lets
 * ReadWav decode each file. A problem with any of them throws, so a caller gets the whole corpus
 * or none of it.
 */
#include "model_tool/corpus.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>

namespace Tonmerk::Sim {
namespace {

namespace fs = std::filesystem;

struct ChunkHeader {
  char id[4];
  uint32_t size;
};

struct WavFormat {
  uint16_t encoding;
  uint16_t channels;
  uint32_t sampleRate;
  uint32_t bytesPerSecond;
  uint16_t bytesPerFrame;
  uint16_t bitsPerSample;

  bool operator==(const WavFormat&) const = default;
};

// The byte counts follow from the rest: 16000 samples of 2 bytes make 32000 bytes per second.
constexpr WavFormat kPcm16kMono = {1, 1, 16000, 32000, 2, 16};
constexpr size_t kRiffHeaderSize = 12;

std::ifstream Open(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return file;
}

std::vector<int16_t> ReadWav(const fs::path& path) {
  std::ifstream file = Open(path);
  const std::string contents(std::istreambuf_iterator<char>(file), {});
  const std::string_view bytes = contents;
  const bool isWav = bytes.size() > kRiffHeaderSize && bytes.starts_with("RIFF") &&
                     bytes.compare(8, 4, "WAVE") == 0;

  WavFormat format{};
  ChunkHeader header{};
  for (size_t at = kRiffHeaderSize; isWav && at + sizeof header <= bytes.size();) {
    std::memcpy(&header, &bytes[at], sizeof header);
    const std::string_view id(header.id, sizeof header.id);
    // The view is cut off at the end of the file, so a chunk that claims more than there is gives
    // what is left, and the loop still ends.
    const std::string_view body = bytes.substr(at + sizeof header, header.size);
    if (id == "fmt " && body.size() >= sizeof format) {
      std::memcpy(&format, body.data(), sizeof format);
    } else if (id == "data" && format == kPcm16kMono && body.size() >= sizeof(int16_t)) {
      std::vector<int16_t> pcm(body.size() / sizeof(int16_t));
      std::memcpy(pcm.data(), body.data(), pcm.size() * sizeof(int16_t));
      return pcm;
    }
    // Chunks are padded to an even length, so a body of 5 bytes moves on by 8 + 5 + 1 = 14.
    at += sizeof header + body.size() + body.size() % 2;
  }
  throw std::runtime_error(path.string() + " is not a WAV file of 16-bit mono PCM at 16 kHz");
}

std::map<std::string, std::string> ReadGenders(const fs::path& path) {
  std::ifstream file = Open(path);
  std::map<std::string, std::string> genders;
  for (std::string speaker, gender; std::getline(file >> std::ws, speaker, '\t') >> gender;) {
    genders[speaker] = gender;
  }
  return genders;
}

// A directory is listed in no particular order; the set sorts it, which fixes the order of the
// corpus.
std::set<fs::path> SortedEntries(const fs::path& dir) {
  return {fs::directory_iterator(dir), fs::directory_iterator()};
}

}  // namespace

Corpus ReadCorpus(const std::string& dir) {
  const fs::path speakerList = fs::path(dir) / "speakers.tsv";
  std::map<std::string, std::string> genders = ReadGenders(speakerList);

  Corpus corpus;
  for (const fs::path& speakerDir : SortedEntries(dir)) {
    if (!fs::is_directory(speakerDir)) continue;
    const std::string speaker = speakerDir.filename();
    // A speaker not in the list gets an empty entry here, which the check below refuses.
    const std::string& gender = genders[speaker];
    if (gender != "f" && gender != "m") {
      throw std::runtime_error(speakerList.string() + " gives no gender (f or m) for " + speaker);
    }
    for (const fs::path& file : SortedEntries(speakerDir)) {
      if (file.extension() != ".wav") continue;
      const std::string stem = file.stem();
      // Only the last underscore ends the phrase, so open_door_3 is a take of open_door.
      const size_t take = stem.rfind('_');
      const std::string phrase = take == std::string::npos ? "" : stem.substr(0, take);
      corpus.push_back({speaker, phrase, gender == "f", ReadWav(file)});
    }
  }
  if (corpus.empty()) throw std::runtime_error("there are no recordings in " + dir);
  return corpus;
}

}  // namespace Tonmerk::Sim
