// Any bytes as a GMM file: what loads is written back alike, and as a background model, a speaker's
// model or the start of a training gives a sound result or none.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "algorithm/gmm/gmm_file.h"
#include "algorithm/gmm/gmm_implement.h"
#include "algorithm/gmm/ubm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Tonmerk::Zun;
  const auto model = GmmFile::Decode({reinterpret_cast<const char*>(data), size});
  if (!model) return 0;
  if (GmmFile::Decode(GmmFile::Encode(*model)) != model) std::abort();

  FeaturesInfo features{3, model->dim};
  for (int i = 0; i < 3 * model->dim; ++i) features.frames.push_back(std::sin(i));
  const GmmInfo speaker = GmmImplement::TrainModel(*model, features).value_or(*model);
  if (!speaker.IsValid()) std::abort();

  const Ubm ubm(*model);
  for (const Ubm::Order order : {Ubm::Order::kAny, Ubm::Order::kBestFirst}) {
    const auto top = ubm.GetTopDistribs(features, order);
    if (top && !std::isfinite(ubm.GetScore(speaker, features, *top).value_or(0))) std::abort();
  }
  return 0;
}
