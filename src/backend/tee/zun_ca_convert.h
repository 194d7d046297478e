// Between the engine's values and the trusted application's records. Whatever does not fit a record
// is refused whole, with a line in the log. A record that is passed in must be all zeros.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "backend/tee/model_comm_info.h"
#include "backend/tee/zun_ca_records.h"
#include "numerics/features_info.h"
#include "numerics/gmm_info.h"
#include "zun/tee_client.h"

namespace Tonmerk::Zun::ZunCaConvert {

// Both refuse a mixture that is not valid. Reading works out the log-determinants afresh.
[[nodiscard]] bool GmmInfoToGmmModelInfo(const GmmInfo& model, GmmModelInfo& record);
std::optional<GmmInfo> GmmModelInfoToGmmInfo(const GmmModelInfo& record);

// Fills all of `request` but its `ubmLogLikelihood`.
[[nodiscard]] bool GmmInfoConvertBuffer(const GmmInfo& ubm, const TopLists& topLists,
                                        const FeaturesInfo& features, GmmCaInfo& request);

// The number of values, then the values.
std::vector<std::byte> XvectorInfoToBuffer(XvectorInfo info);

// A descriptor as one value parameter; its `modelId` is left behind.
TEEC_Value PackDescriptor(const ModelCommInfo& descriptor);

// Whether `name` is fit for a ModelCommCaInfo.
bool IsValidMsModelName(std::string_view name);

// A name that is not fit is left out.
ModelCommCaInfo ConvertToModelCommCaInfo(std::string_view name, const ModelCommInfo& descriptor);

std::optional<IvectorModelCaInfo> IvectorModelConvertToCaInfo(std::string_view name,
                                                              XvectorInfo info,
                                                              const ModelCommInfo& descriptor);

}  // namespace Tonmerk::Zun::ZunCaConvert
