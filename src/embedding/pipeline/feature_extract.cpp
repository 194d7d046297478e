#include "embedding/pipeline/feature_extract.h"

#include "embedding/pipeline/kaldi_spectrogram.h"
#include "numerics/compression.h"
#include "numerics/mel_features.h"
#include "platform/log.h"
#include "utils/make_shared.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN IFeatureExtract";

// 40 values a frame.
class KaldiFeatureExtractMfcc : public IFeatureExtract {
 public:
  ErrorCode FeatureExtract(std::span<const float> samples, FloatMatrix& features) override {
    features = cepstrum_.Compute(samples);
    CompressionRoundTrip(features);
    return ERROR_CODE_SUCCESS;
  }

 private:
  MelCepstrum cepstrum_{kMfccBank};
};

// 81 values a frame.
class KaldiFeatureExtractFbank : public IFeatureExtract {
 public:
  ErrorCode FeatureExtract(std::span<const float> samples, FloatMatrix& features) override {
    features = filterBank_.Compute(samples);
    CompressionRoundTrip(features);
    return ERROR_CODE_SUCCESS;
  }

 private:
  LogMelFilterBank filterBank_{kFbankBank};
};

// 1025 values a frame.
class KaldiFeatureExtractSpectrogram : public IFeatureExtract {
 public:
  ErrorCode FeatureExtract(std::span<const float> samples, FloatMatrix& features) override {
    features = spectrogram_.ComputeFeatures(samples);
    return ERROR_CODE_SUCCESS;
  }

 private:
  KaldiSpectrogram spectrogram_;
};

std::shared_ptr<IFeatureExtract> Create(FeatureExtractAlgType type) {
  switch (type) {
    case FEATURE_EXTRACT_MFCC:
      return MakeSharedNoThrow<KaldiFeatureExtractMfcc>();
    case FEATURE_EXTRACT_FBANK:
      return MakeSharedNoThrow<KaldiFeatureExtractFbank>();
    case FEATURE_EXTRACT_SPECTROGRAM:
      return MakeSharedNoThrow<KaldiFeatureExtractSpectrogram>();
  }
  ZUN_LOGE("invalid feature extract alg type, %{public}u", static_cast<uint32_t>(type));
  return nullptr;
}

}  // namespace

std::shared_ptr<IFeatureExtract> FeatureExtractFactory::CreateFeatureExtract(
    FeatureExtractAlgType type) {
  auto frontEnd = Create(type);
  if (frontEnd) {
    ZUN_LOGI("create feature extract alg succ, %{public}u", static_cast<uint32_t>(type));
  } else {
    ZUN_LOGE("create feature extract alg failed");
  }
  return frontEnd;
}

}  // namespace Tonmerk::Zun
