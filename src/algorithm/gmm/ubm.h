#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "numerics/features_info.h"
#include "numerics/gmm_info.h"

namespace Tonmerk::Zun {

class PreparedGmm;

// What a UBM makes of one utterance. Worked out once, it serves every speaker model.
struct TopDistribs {
  TopLists lists;
  double logLikelihood = 0.0;  // Of the whole utterance, each frame over its top list.
};

// A universal background model, ready to score against. It never changes, so threads may share one.
class Ubm {
 public:
  static constexpr int32_t kTopN = 30;

  enum class Order { kAny, kBestFirst };

  // `info` must be valid.
  explicit Ubm(GmmInfo info);
  ~Ubm();

  const GmmInfo& Info() const { return info_; }

  // The kTopN best mixtures of each frame. Nothing for features without frames or of another
  // dimension, or with a frame that no mixture explains at all.
  std::optional<TopDistribs> GetTopDistribs(const FeaturesInfo& features,
                                            Order order = Order::kAny) const;

  // By how much `speaker` explains the average frame better than this model does, as a difference
  // of log-likelihoods over the top lists, which this model made of the same features. Nothing
  // when `speaker` has other counts than this model, or the result is not finite.
  std::optional<double> GetScore(const GmmInfo& speaker, const FeaturesInfo& features,
                                 const TopDistribs& top) const;

 private:
  GmmInfo info_;
  std::unique_ptr<const PreparedGmm> prepared_;
};

}  // namespace Tonmerk::Zun
