#pragma once

#include <memory>
#include <span>

#include "config/zun_types.h"
#include "numerics/matrix.h"
#include "zun/error_code.h"

namespace Tonmerk::Zun {

// A front end: turns an utterance into the features that a network is fed. One thread at a time.
class IFeatureExtract {
 public:
  virtual ~IFeatureExtract() = default;

  // `samples` are finite, at 16 kHz and in the units of 16-bit PCM. `features` gets a row for each
  // frame; success can leave it empty, as when the utterance is shorter than a frame.
  virtual ErrorCode FeatureExtract(std::span<const float> samples, FloatMatrix& features) = 0;
};

class FeatureExtractFactory {
 public:
  // A frame has 40 values as MFCCs, 81 as a filter bank and 1025 as a spectrogram. Empty when there
  // is no such type or no memory.
  static std::shared_ptr<IFeatureExtract> CreateFeatureExtract(FeatureExtractAlgType type);
};

}  // namespace Tonmerk::Zun
