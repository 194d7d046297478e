// Synthetic speech, for tests and benchmarks that must run with no recordings at hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tonmerk::Testing {

// Speakers from this number on are those that the test models are trained on. Tests use the others.
inline constexpr int kFirstBackgroundSpeaker = 100;

inline bool IsFemaleSpeaker(int speaker) { return speaker % 2 != 0; }

// About 1.3 s of 16 kHz PCM: `speaker` saying `phrase` for the `take`th time. Any numbers will do,
// and the same ones give the same samples. Each speaker has a pitch, a vocal tract and an accent of
// their own, each phrase is another order of vowels, and takes differ in pace, tune, level and
// noise.
std::vector<int16_t> Speak(int speaker, int phrase, int take);

// The same, spoken at the pace that fills exactly `sampleCount` samples.
std::vector<int16_t> Speak(int speaker, int phrase, int take, size_t sampleCount);

}  // namespace Tonmerk::Testing
