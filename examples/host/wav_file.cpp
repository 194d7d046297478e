#include "host/wav_file.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

#include <sndfile.hh>

namespace Example {
namespace {

constexpr int kSampleRate = 16000;
constexpr sf_count_t kMinSamples = kSampleRate / 4;
constexpr sf_count_t kMaxSamples = 20 * kSampleRate;
constexpr size_t kFrameSamples = kSampleRate / 50;

float Decibels(std::span<const int16_t> frame) {
  double power = 0.0;
  for (const double sample : frame) power += sample * sample;
  return static_cast<float>(10.0 * std::log10(1.0 + power / frame.size()));
}

// Takes the loudest tenth of the frames for speech, and the quietest frame for noise.
void MeasureLevels(Tonmerk::Zun::ZunPcmBuffer& buffer) {
  std::vector<float> levels;
  for (std::span<const int16_t> rest(buffer.pcm.get(), buffer.sampleCount); !rest.empty();) {
    const size_t size = std::min(kFrameSamples, rest.size());
    levels.push_back(Decibels(rest.first(size)));
    rest = rest.subspan(size);
  }
  std::ranges::sort(levels);
  buffer.energy = levels[levels.size() * 9 / 10];
  buffer.snr = buffer.energy - levels.front();
}

}  // namespace

Utterance ReadWav(const std::string& path) {
  const auto require = [&](bool condition, const std::string& otherwise) {
    if (!condition) throw std::runtime_error(path + ": " + otherwise);
  };
  require(std::filesystem::exists(path), "no such file");
  SndfileHandle file(path);
  require(file.error() == SF_ERR_NO_ERROR, file.strError());
  require(file.samplerate() == kSampleRate, "the sample rate is " +
                                                std::to_string(file.samplerate()) +
                                                " Hz, but the engine needs 16000 Hz");
  require(file.channels() == 1 && (file.format() & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16,
          "the engine needs one channel of 16-bit samples");
  require(file.frames() >= kMinSamples, "is too short to hold a phrase");
  require(file.frames() <= kMaxSamples, "is longer than 20 seconds");

  auto buffer = std::make_shared<Tonmerk::Zun::ZunPcmBuffer>();
  buffer->sampleCount = static_cast<uint32_t>(file.frames());
  buffer->pcm.reset(new int16_t[buffer->sampleCount]);
  require(file.read(buffer->pcm.get(), file.frames()) == file.frames(), "is cut short");
  MeasureLevels(*buffer);
  require(buffer->snr > 0.0F, "holds no speech");
  return buffer;
}

}  // namespace Example
