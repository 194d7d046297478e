#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "backend/tee/zun_ca_records.h"
#include "numerics/gmm_info.h"

namespace Tonmerk::Zun {

// The mixture in `record` as it stands, with log-determinants of its own; nothing when its counts
// are out of range. GmmInfo::Flaw says whether the values are fit to be used.
inline std::optional<GmmInfo> CopyGmmRecord(const GmmModelInfo& record) {
  GmmInfo model;
  if (!model.InitGmmInfo(static_cast<int32_t>(record.numMixtures),
                         static_cast<int32_t>(record.dim))) {
    return std::nullopt;
  }
  std::copy_n(record.weights, model.numMixtures, model.weights.begin());
  for (int32_t m = 0; m < model.numMixtures; ++m) {
    std::copy_n(record.means[m], model.dim, model.Means(m).begin());
    std::copy_n(record.variances[m], model.dim, model.Variances(m).begin());
  }
  model.UpdateLogDets();
  return model;
}

// The mixture in `record`, if it is a valid one. Both ends of the wire read it this way.
inline std::optional<GmmInfo> ReadGmmRecord(const GmmModelInfo& record) {
  std::optional<GmmInfo> model = CopyGmmRecord(record);
  if (model && !model->IsValid()) return std::nullopt;
  return model;
}

}  // namespace Tonmerk::Zun
