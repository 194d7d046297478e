#pragma once

namespace Tonmerk::Zun {

// What an algorithm extracted from an utterance, to be scored or enrolled by the same algorithm.
class IFeature {
 public:
  virtual ~IFeature() = default;
};

}  // namespace Tonmerk::Zun
