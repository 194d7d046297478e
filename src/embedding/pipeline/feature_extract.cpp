/*
 * Creates the front end for a feature type, each of which turns samples into a matrix of features.
 * The MFCC and filter bank front ends share one template and pass their features through the
 * compression round trip; the spectrogram front end does not.
 */
#include "embedding/pipeline/feature_extract.h"

#include "embedding/pipeline/kaldi_spectrogram.h"
#include "numerics/compression.h"
#include "numerics/mel_features.h"
#include "platform/log.h"
#include "utils/make_shared.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN IFeatureExtract";

// Mel features with the quantisation that the networks were trained on.
template <typename MelFeatures, const LogMelFilterBank::Options& kBank>
class CompressedFrontEnd : public IFeatureExtract {
 public:
  // The bank is a template argument and melFeatures_ is built once with the object, so calls
  // differ only in their samples.
  ErrorCode FeatureExtract(std::span<const float> samples, FloatMatrix& features) override {
    features = melFeatures_.Compute(samples);
    // Changes the matrix in place, so it has to follow Compute.
    CompressionRoundTrip(features);
    return ERROR_CODE_SUCCESS;
  }

 private:
  MelFeatures melFeatures_{kBank};
};

using KaldiFeatureExtractMfcc = CompressedFrontEnd<MelCepstrum, kMfccBank>;
using KaldiFeatureExtractFbank = CompressedFrontEnd<LogMelFilterBank, kFbankBank>;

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
  // Reached only by a value outside the cases above, such as a number cast to the enum.
  ZUN_LOGE("invalid feature extract alg type, %{public}u", static_cast<uint32_t>(type));
  return nullptr;
}

}  // namespace

std::shared_ptr<IFeatureExtract> FeatureExtractFactory::CreateFeatureExtract(
    FeatureExtractAlgType type) {
  // Null stands for an unknown type as well as for a lack of memory; only the former logs a line
  // of its own in Create.
  auto frontEnd = Create(type);
  if (frontEnd) {
    ZUN_LOGI("create feature extract alg succ, %{public}u", static_cast<uint32_t>(type));
  } else {
    ZUN_LOGE("create feature extract alg failed");
  }
  return frontEnd;
}

}  // namespace Tonmerk::Zun
