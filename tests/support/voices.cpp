#include "support/voices.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <random>

namespace Tonmerk::Testing {
namespace {

using std::numbers::pi;

constexpr double kSampleRate = 16000.0;
constexpr size_t kBlock = 80;  // Samples for which the mouth holds still.
constexpr size_t kNumFormants = 5;

using Formants = std::array<double, kNumFormants>;  // Hz
using Vowels = std::array<Formants, 8>;

constexpr Vowels kVowels = {{
    {730, 1150, 2450, 3500, 4700},
    {300, 2250, 3000, 3700, 4900},
    {330, 880, 2250, 3300, 4500},
    {530, 1850, 2500, 3550, 4800},
    {520, 900, 2450, 3350, 4600},
    {670, 1700, 2400, 3450, 4750},
    {320, 1650, 2200, 3250, 4550},
    {450, 1400, 1850, 3300, 4400},
}};

// The standard fixes the engine's numbers, but not those of its distributions.
class Dice {
 public:
  Dice(std::initializer_list<int> seeds) {
    std::seed_seq sequence(seeds);
    engine_.seed(sequence);
  }

  // Evenly spread between -`reach` and `reach`.
  double Within(double reach) { return reach * (2.0 * engine_() / std::minstd_rand::max() - 1.0); }
  double Around(double centre, double share) { return centre * (1.0 + Within(share)); }
  size_t Below(size_t bound) { return engine_() % bound; }

 private:
  std::minstd_rand engine_;
};

// Keeps the dice of a speaker apart from those of the phrase with the same number.
enum Seed : int { kVoice, kPhrase, kTake, kPace };

struct Voice {
  double pitch;
  Vowels vowels = kVowels;
};

Voice VoiceOf(int speaker) {
  Dice dice{kVoice, speaker};
  const bool female = IsFemaleSpeaker(speaker);
  Voice voice{dice.Around(female ? 215.0 : 115.0, 0.15)};
  const double tractScale = dice.Around(female ? 1.18 : 0.95, 0.04);
  for (Formants& vowel : voice.vowels) {
    for (double& formant : vowel) formant = dice.Around(formant * tractScale, 0.15);
  }
  return voice;
}

// Where the formants aim, in turn, in one take of a phrase. Every phrase has each vowel once, so
// that one threshold suits them all.
Vowels Targets(const Voice& voice, int phrase, Dice& take) {
  Dice dice{kPhrase, phrase};
  Vowels targets = voice.vowels;
  for (size_t i = 1; i < targets.size(); ++i) std::swap(targets[i], targets[dice.Below(i + 1)]);
  for (Formants& target : targets) {
    for (double& formant : target) formant = take.Around(formant, 0.01);
  }
  return targets;
}

// A resonance of the vocal tract, with a gain of 1 at 0 Hz.
class Resonator {
 public:
  void Tune(double hz) {
    const double radius = std::exp(-pi * (70.0 + 0.04 * hz) / kSampleRate);
    a1_ = 2.0 * radius * std::cos(2.0 * pi * hz / kSampleRate);
    a2_ = -radius * radius;
  }

  double Filter(double input) {
    const double output = (1.0 - a1_ - a2_) * input + a1_ * last_ + a2_ * beforeLast_;
    beforeLast_ = last_;
    last_ = output;
    return output;
  }

 private:
  double a1_ = 0.0;
  double a2_ = 0.0;
  double last_ = 0.0;
  double beforeLast_ = 0.0;
};

// Keeps the level even from vowel to vowel, however close their formants lie.
void Level(std::vector<double>& wave) {
  double power = 0.0;
  double weight = 0.0;
  for (double& sample : wave) {
    power = 0.997 * power + sample * sample;
    weight = 0.997 * weight + 1.0;
    sample = std::clamp(sample / std::sqrt(power / weight + 1e-12), -5.0, 5.0);
  }
}

}  // namespace

std::vector<int16_t> Speak(int speaker, int phrase, int take) {
  const double seconds = Dice{kPace, speaker, phrase, take}.Around(1.3, 0.1);
  return Speak(speaker, phrase, take, static_cast<size_t>(seconds * kSampleRate));
}

std::vector<int16_t> Speak(int speaker, int phrase, int take, size_t sampleCount) {
  Dice dice{kTake, speaker, phrase, take};
  const Voice voice = VoiceOf(speaker);
  const auto targets = Targets(voice, phrase, dice);
  const double pitch = dice.Around(voice.pitch, 0.04);
  const double fall = dice.Around(0.15, 0.4);

  // A sawtooth from the vocal folds, with some breath, through the resonances of a moving mouth.
  std::vector<double> wave(sampleCount);
  std::array<Resonator, kNumFormants> tract;
  Formants formants = targets.front();
  double phase = 0.0;
  for (size_t i = 0; i < sampleCount; ++i) {
    const double progress = static_cast<double>(i) / sampleCount;
    if (i % kBlock == 0) {
      const Formants& target = targets[static_cast<size_t>(progress * targets.size())];
      for (size_t f = 0; f < kNumFormants; ++f) {
        formants[f] += 0.2 * (target[f] - formants[f]);
        tract[f].Tune(formants[f]);
      }
    }
    phase += pitch * (1.0 + fall * (0.5 - progress)) / kSampleRate;
    if (phase >= 1.0) phase -= 1.0;
    wave[i] = phase - 0.5 + dice.Within(0.02);
    for (Resonator& resonator : tract) wave[i] = resonator.Filter(wave[i]);
  }
  Level(wave);

  const double gain = dice.Around(3500.0, 0.3);
  std::vector<int16_t> pcm(sampleCount);
  for (size_t i = 0; i < sampleCount; ++i) {
    const double fade = std::min(1.0, std::min(i, sampleCount - i) / (0.03 * kSampleRate));
    pcm[i] = static_cast<int16_t>(gain * fade * wave[i] + dice.Within(30.0));
  }
  return pcm;
}

}  // namespace Tonmerk::Testing
