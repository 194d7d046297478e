// The contents of model files that kaldi wrote: binary or text, in either precision, matrices
// compressed or not. Whatever follows the object is ignored.
//
// Each function answers nothing when the bytes are damaged, hold another kind of object or hold a
// value that is not finite. The memory it takes is in proportion to the bytes given, whatever sizes
// they claim. Safe from any thread; nothing here logs.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "numerics/matrix.h"
#include "numerics/plda.h"

namespace Tonmerk::Zun {

std::optional<std::vector<float>> ParseKaldiVector(std::string_view file);
std::optional<FloatMatrix> ParseKaldiMatrix(std::string_view file);
std::optional<Plda> ParseKaldiPlda(std::string_view file);

}  // namespace Tonmerk::Zun
