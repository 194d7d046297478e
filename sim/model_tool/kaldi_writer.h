// The contents of kaldi's binary model files: what numerics/kaldi_format.h reads.
#pragma once

#include <span>
#include <string>

#include "numerics/matrix.h"
#include "numerics/plda.h"

namespace Tonmerk::Sim {

std::string KaldiFile(std::span<const float> vector);
std::string KaldiFile(const Zun::FloatMatrix& matrix);
std::string KaldiFile(const Zun::Plda& plda);

}  // namespace Tonmerk::Sim
