#include "host/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <sndfile.hh>

namespace Example {
namespace {

constexpr int kSampleRate = 16000;
constexpr sf_count_t kMinSamples = kSampleRate / 4;
constexpr sf_count_t kMaxSamples = 20 * kSampleRate;
constexpr size_t kFrameSamples = kSampleRate / 50;

// How many bytes of samples a RIFF file's header promises, and how many follow it; nullopt for
// another kind of file, or for a header written before the length was known. The library of sound
// files reads what is there, so a file cut short would pass for a shorter recording.
std::optional<std::pair<uint64_t, uint64_t>> MeasureDataChunk(const std::string& path) {
  constexpr uint32_t kUnknownLength = 0xFFFFFFFF;
  std::ifstream file(path, std::ios::binary);
  char riff[12] = {};
  if (!file.read(riff, sizeof riff) || std::string_view(riff, 4) != "RIFF" ||
      std::string_view(riff + 8, 4) != "WAVE") {
    return std::nullopt;
  }
  const uint64_t fileSize = std::filesystem::file_size(path);
  for (uint64_t offset = sizeof riff; offset + 8 <= fileSize;) {
    char header[8] = {};
    if (!file.seekg(static_cast<std::streamoff>(offset)).read(header, sizeof header)) break;
    uint32_t size = 0;
    std::memcpy(&size, header + 4, sizeof size);  // Little-endian, as the machines that run this.
    offset += sizeof header;
    if (std::string_view(header, 4) == "data") {
      if (size == kUnknownLength) return std::nullopt;
      return std::pair<uint64_t, uint64_t>(size, fileSize - offset);
    }
    offset += size + size % 2;  // Chunks are padded to an even length.
  }
  return std::nullopt;
}

float Decibels(std::span<const int16_t> frame) {
  double power = 0.0;
  for (const double sample : frame) power += sample * sample;
  return static_cast<float>(10.0 * std::log10(1.0 + power / frame.size()));
}

// The level of each frame, in decibels above one step of a sample.
std::vector<float> FrameLevels(const Tonmerk::Zun::ZunPcmBuffer& buffer) {
  std::vector<float> levels;
  for (std::span<const int16_t> rest(buffer.pcm.get(), buffer.sampleCount); !rest.empty();) {
    const size_t size = std::min(kFrameSamples, rest.size());
    levels.push_back(Decibels(rest.first(size)));
    rest = rest.subspan(size);
  }
  return levels;
}

// Takes the loudest tenth of the frames for speech, and the quietest frame for noise.
void MeasureLevels(Tonmerk::Zun::ZunPcmBuffer& buffer) {
  std::vector<float> levels = FrameLevels(buffer);
  std::ranges::sort(levels);
  buffer.energy = levels[levels.size() * 9 / 10];
  buffer.snr = buffer.energy - levels.front();
}

}  // namespace

Utterance ReadWav(const std::string& path) {
  const auto require = [&](bool condition, const std::string& otherwise) {
    if (!condition) throw std::runtime_error(path + ": " + otherwise);
  };
  std::error_code error;
  require(std::filesystem::exists(path, error), "no such file");
  require(!std::filesystem::is_directory(path, error), "is a folder, not a WAV file");
  require(std::filesystem::file_size(path, error) != 0, "is empty");
  SndfileHandle file(path);
  // In this program's words, not the library's.
  require(file.error() != SF_ERR_SYSTEM, "cannot be opened");
  require(file.error() != SF_ERR_UNRECOGNISED_FORMAT, "is not a WAV file");
  require(file.error() == SF_ERR_NO_ERROR,
          "is not a WAV file that zun-host can read: it is damaged");
  const int type = file.format() & SF_FORMAT_TYPEMASK;
  require(type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX, "is not a WAV file");
  require(file.samplerate() == kSampleRate, "the sample rate is " +
                                                std::to_string(file.samplerate()) +
                                                " Hz, but the engine needs 16000 Hz");
  require(file.channels() == 1 && (file.format() & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16,
          "the engine needs one channel of 16-bit samples");
  if (const auto data = MeasureDataChunk(path); data && data->second < data->first) {
    throw std::runtime_error(path + ": is cut short: its header promises " +
                             std::to_string(data->first) + " bytes of samples, and " +
                             std::to_string(data->second) + " follow it");
  }
  require(file.frames() > 0, "holds no samples");
  require(file.frames() >= kMinSamples, "is too short to hold a phrase");
  require(file.frames() <= kMaxSamples, "is longer than 20 seconds");

  auto buffer = std::make_shared<Tonmerk::Zun::ZunPcmBuffer>();
  buffer->sampleCount = static_cast<uint32_t>(file.frames());
  buffer->pcm.reset(new int16_t[buffer->sampleCount]);
  require(file.read(buffer->pcm.get(), file.frames()) == file.frames(), "cannot be read");
  MeasureLevels(*buffer);
  require(buffer->snr > 0.0F, "holds no speech");
  return buffer;
}

double SpeechSeconds(const Tonmerk::Zun::ZunPcmBuffer& utterance) {
  // An RMS of 100 steps, 50 dB below full scale. The quietest speech recorded for the project
  // reaches 57 dB in its tenth loudest frame; near silence, such as samples of -1 to 1, stays below
  // 3 dB.
  constexpr float kSpeechDecibels = 40.0F;
  const std::vector<float> levels = FrameLevels(utterance);
  const auto loud =
      std::ranges::count_if(levels, [](float level) { return level >= kSpeechDecibels; });
  return static_cast<double>(loud * kFrameSamples) / kSampleRate;
}

}  // namespace Example
