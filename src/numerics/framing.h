// Cutting a signal into overlapping frames and shaping them for a Fourier transform.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace Tonmerk::Zun {

// The embedding front ends take audio at this rate only, in the units of 16-bit samples.
inline constexpr int kFrontEndSampleRate = 16000;

struct Framing {
  size_t length;  // Samples in a frame.
  size_t shift;   // Samples from one frame to the next.
  // Set: only frames that lie wholly inside the signal. Clear: a frame centred on every shift, with
  // the signal mirrored at its ends.
  bool snipEdges;

  size_t CountFrames(size_t samples) const;

  // Fills the `length` values of `frame` with frame number `index` of `signal`, less its own mean.
  void ExtractFrame(std::span<const float> signal, size_t index, std::span<float> frame) const;
};

// out[i] = in[i] - 0.97 in[i - 1], the first sample standing in for its own predecessor. The two
// are equally long, not empty, and do not overlap.
void PreEmphasize(std::span<const float> in, std::span<float> out);

std::vector<float> HammingWindow(size_t length);
// A Hann window raised to the power 0.85.
std::vector<float> PoveyWindow(size_t length);

}  // namespace Tonmerk::Zun
