#include "backend/tee/zun_ca_convert.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "backend/tee/gmm_record.h"
#include "platform/log.h"

namespace Tonmerk::Zun::ZunCaConvert {
namespace {

constexpr char kLogTag[] = "ZUN CACONVERT";

static_assert(GmmModelInfo::kMaxMixtures == kGmmMaxMixtures &&
                  GmmModelInfo::kMaxDim == GMM_FEATURE_DIM,
              "every valid mixture fits its record");

// Whether `size` values make `rows` rows of `columns`, and neither count is 0 or above its limit.
bool IsTable(size_t size, int32_t rows, size_t maxRows, int32_t columns, size_t maxColumns) {
  return rows >= 1 && static_cast<size_t>(rows) <= maxRows && columns >= 1 &&
         static_cast<size_t>(columns) <= maxColumns && size == static_cast<size_t>(rows) * columns;
}

}  // namespace

bool GmmInfoToGmmModelInfo(const GmmInfo& model, GmmModelInfo& record) {
  if (const std::string flaw = model.Flaw(); !flaw.empty()) {
    ZUN_LOGE("Invalid input param");
    ZUN_LOGE("GMM record refused: %{public}s", flaw);
    return false;
  }
  record.numMixtures = model.numMixtures;
  record.dim = model.dim;
  std::ranges::copy(model.logDets, record.logDets);
  std::ranges::copy(model.weights, record.weights);
  for (int32_t m = 0; m < model.numMixtures; ++m) {
    std::ranges::copy(model.Means(m), record.means[m]);
    std::ranges::copy(model.Variances(m), record.variances[m]);
  }
  return true;
}

std::optional<GmmInfo> GmmModelInfoToGmmInfo(const GmmModelInfo& record) {
  std::optional<GmmInfo> model = CopyGmmRecord(record);
  const std::string flaw = model ? model->Flaw() : "mixture or dimension count out of range";
  if (!flaw.empty()) {
    ZUN_LOGE("Invalid input param");
    ZUN_LOGE("GMM record refused: %{public}s", flaw);
    return std::nullopt;
  }
  return model;
}

bool GmmInfoConvertBuffer(const GmmInfo& ubm, const TopLists& topLists,
                          const FeaturesInfo& features, GmmCaInfo& request) {
  const int32_t frames = features.numFrames;
  if (features.dim != ubm.dim ||
      !IsTable(features.frames.size(), frames, GmmCaInfo::kMaxFrames, features.dim,
               GmmModelInfo::kMaxDim) ||
      !IsTable(topLists.topIndices.size(), frames, GmmCaInfo::kMaxFrames, topLists.topN,
               GmmCaInfo::kMaxTopN)) {
    ZUN_LOGE(
        "Features do not fit the request, frames: %{public}d, dim: %{public}d, top: %{public}d",
        frames, features.dim, topLists.topN);
    return false;
  }
  request.topN = topLists.topN;
  request.numFrames = frames;
  for (int32_t t = 0; t < frames; ++t) {
    std::ranges::copy(features.Frame(t), request.features[t]);
    std::ranges::copy(topLists.Row(t), request.topIndices[t]);
  }
  return GmmInfoToGmmModelInfo(ubm, request.ubmModel);
}

std::vector<std::byte> XvectorInfoToBuffer(XvectorInfo info) {
  const auto dim = static_cast<uint32_t>(info.size());
  std::vector<std::byte> buffer(sizeof(dim) + info.size_bytes());
  const auto values = std::ranges::copy(std::as_bytes(std::span(&dim, 1)), buffer.begin()).out;
  std::ranges::copy(std::as_bytes(info), values);
  return buffer;
}

TEEC_Value PackDescriptor(const ModelCommInfo& descriptor) {
  return {.a = static_cast<uint32_t>(descriptor.algType),
          .b = static_cast<uint32_t>(descriptor.modelType) +
               (static_cast<uint32_t>(descriptor.textIndex) << 8U) +
               (static_cast<uint32_t>(descriptor.userIndex) << 16U)};
}

bool IsValidMsModelName(std::string_view name) {
  return !name.empty() && name.size() <= ModelCommCaInfo::kMaxNameSize;
}

ModelCommCaInfo ConvertToModelCommCaInfo(std::string_view name, const ModelCommInfo& descriptor) {
  ModelCommCaInfo record{.algType = static_cast<uint8_t>(descriptor.algType),
                         .textIndex = static_cast<uint8_t>(descriptor.textIndex),
                         .modelType = static_cast<uint8_t>(descriptor.modelType),
                         .userIndex = static_cast<uint8_t>(descriptor.userIndex),
                         .modelId = descriptor.modelId};
  if (IsValidMsModelName(name)) std::ranges::copy(name, record.name);
  return record;
}

std::optional<IvectorModelCaInfo> IvectorModelConvertToCaInfo(std::string_view name,
                                                              XvectorInfo info,
                                                              const ModelCommInfo& descriptor) {
  if (!IsValidMsModelName(name)) {
    ZUN_LOGE("model name is invalid");
    return std::nullopt;
  }
  if (info.size() > IvectorModelCaInfo::kMaxDim) {
    ZUN_LOGE("copy model data failed");
    return std::nullopt;
  }
  IvectorModelCaInfo record{.descriptor = ConvertToModelCommCaInfo(name, descriptor),
                            .byteCount = static_cast<uint32_t>(info.size_bytes())};
  std::ranges::copy(info, record.values);
  return record;
}

}  // namespace Tonmerk::Zun::ZunCaConvert
