#pragma once

#include <zun/engine.h>

#include <memory>
#include <string>

namespace Example {

using Utterance = std::shared_ptr<Tonmerk::Zun::ZunPcmBuffer>;

// The samples of a file, with the energy and the signal-to-noise ratio that a device's audio front
// end would have measured. Throws std::runtime_error, with a line fit for the user, unless the file
// holds up to 20 seconds of 16-bit mono sound at 16 kHz.
Utterance ReadWav(const std::string& path);

}  // namespace Example
