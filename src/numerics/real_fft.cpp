#include "numerics/real_fft.h"

#include <kiss_fftr.h>

namespace Tonmerk::Zun {

static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>));

RealFft::RealFft(size_t points) : input_(points), bins_(points / 2 + 1) {
  // Given no memory, kissfft answers how much its plan needs.
  size_t bytes = 0;
  kiss_fftr_alloc(static_cast<int>(points), 0, nullptr, &bytes);
  planMemory_.resize(bytes);
  plan_ = kiss_fftr_alloc(static_cast<int>(points), 0, planMemory_.data(), &bytes);
}

std::span<const std::complex<float>> RealFft::Transform() {
  kiss_fftr(plan_, input_.data(), reinterpret_cast<kiss_fft_cpx*>(bins_.data()));
  return bins_;
}

}  // namespace Tonmerk::Zun
