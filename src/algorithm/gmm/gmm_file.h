// The file format of speaker models and UBMs alike. Little-endian and unpadded:
//
//   int32 numMixtures, int32 dim
//   float64 weights[numMixtures]
//   for each mixture: 17 reserved bytes, float64 variances[dim], float64 means[dim]
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "numerics/gmm_info.h"

namespace Tonmerk::Zun::GmmFile {

std::string Encode(const GmmInfo& model);

// Nothing unless `bytes` begin with a whole, valid mixture; the log line then says why, and names
// the mixture by `source`.
std::optional<GmmInfo> Decode(std::string_view bytes, const std::string& source = "");

// Likewise, and nothing, without a log line, for a file that cannot be opened.
std::optional<GmmInfo> Read(const std::string& path);

}  // namespace Tonmerk::Zun::GmmFile
