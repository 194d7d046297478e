#pragma once

#include <memory>
#include <string>

#include <zun/engine.h>

namespace Example {

using Utterance = std::shared_ptr<Tonmerk::Zun::ZunPcmBuffer>;

// The samples of a file, with the energy and the signal-to-noise ratio that a device's audio front
// end would have measured. Throws std::runtime_error, with a line fit for the user, unless the file
// holds 0.25 to 20 seconds of 16-bit mono speech at 16 kHz.
Utterance ReadWav(const std::string& path);

// The seconds of `utterance` that are loud enough to be speech, measured on the samples as they
// are. The engine lifts what it enrols to full scale, so a take of near silence or of a quiet room
// would become a voice like any other: it must never reach an enrolment.
double SpeechSeconds(const Tonmerk::Zun::ZunPcmBuffer& utterance);

// What zun-host asks of each take that it enrols. It stands in, loosely, for the wake-up detector
// that keeps takes without the phrase out of a device's enrolments. The least of the project's
// recorded takes holds 0.64 s.
inline constexpr double kMinEnrolmentSpeechSeconds = 0.2;

}  // namespace Example
