/*
 * Turns the client's replies into readings and feeds them to the templates ReadBack, ReadAfterSave
 * and IsRemoved, which decide what a save or a removal has left. In a reading, std::nullopt stands
 * for a failed command, while std::in_place builds one that succeeded and found nothing; mixing
 * them up would make a failure look like a finished removal.
 */
#include "backend/tee/ta_read_back.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "backend/tee/i_zun_ca.h"
#include "config/zun_types.h"

namespace Tonmerk::Zun {
namespace {

// Far below what tells two takes of one voice apart, far above what other roundings change.
constexpr float kSameScoreTolerance = 1e-4F;

}  // namespace

bool IsSameScore(float held, float expected) {
  // The tolerance is absolute up to a size of 1 and relative above it: against 0.5 it is 0.0001,
  // against 50 it is 0.005, so 50.004 matches and 50.01 does not. A NaN matches nothing.
  return std::abs(held - expected) <= kSameScoreTolerance * std::max(1.0F, std::abs(expected));
}

TaReading<GmmInfo> ReadGmm(IZunCa& zunCa, const std::string& name, int32_t modelType) {
  std::optional<GmmInfo> stored = zunCa.GmmLoadModel(name, modelType);
  if (!stored) return std::nullopt;
  return TaReading<GmmInfo>(std::move(stored));
}

TaReading<std::vector<float>> ReadXvector(IZunCa& zunCa, const std::string& name,
                                          size_t dimension) {
  auto stored = zunCa.XvectorLoadModel(name, dimension);
  if (!stored) return std::nullopt;
  // The list leaves out models that are not held, so for one name an empty list means none.
  if (stored->empty()) return TaReading<std::vector<float>>(std::in_place);
  return TaReading<std::vector<float>>(std::move(stored->front()));
}

TaReading<bool> ReadGmmPresence(IZunCa& zunCa, const std::string& name, int32_t algType,
                                int32_t modelType) {
  if (zunCa.IsAbsent(name, algType, modelType)) return TaReading<bool>(std::in_place);
  return TaReading<bool>(true);
}

bool RemoveHeldModel(IZunCa& zunCa, int32_t algType, int32_t modelType, const std::string& name) {
  zunCa.RemoveTAModel(name, {.algType = algType, .modelType = modelType});
  if (algType == ALG_TYPE_GMM) {
    return IsRemoved(/*answered=*/true,
                     [&] { return ReadGmmPresence(zunCa, name, algType, modelType); });
  }
  // Only whether it is still held matters, not what it holds.
  return IsRemoved(/*answered=*/true, [&] { return ReadXvector(zunCa, name, 0); });
}

std::optional<TaHolding> ReadGmmSaveBack(IZunCa& zunCa, const std::string& name, int32_t modelType,
                                         const GmmInfo& saved) {
  const auto same = [](const GmmInfo& held, const GmmInfo& model) {
    return held.IsSameMixture(model);
  };
  // The std::nullopt only fills the place of `before`, which is not looked at when `saved` is
  // given, so that `same` can replace the default ==.
  return ReadBack<GmmInfo>(TaChange::kSave,
                           ReadAfterSave([&] { return ReadGmm(zunCa, name, modelType); }), saved,
                           std::nullopt, same);
}

std::optional<TaHolding> ReadXvectorSaveBack(IZunCa& zunCa, const std::string& name,
                                             const std::vector<float>& saved) {
  // Asking for the saved length makes equal models give vectors of equal length; the values are
  // then compared exactly, by ==.
  return ReadBack<std::vector<float>>(
      TaChange::kSave, ReadAfterSave([&] { return ReadXvector(zunCa, name, saved.size()); }),
      saved);
}

}  // namespace Tonmerk::Zun
