/*
 * Wraps a KaldiAlgorithm that is configured to run only a spectrogram front end and a network, and
 * compares one value of the network's output with a threshold. Init builds that pipeline,
 * RecognizeRecording runs it on one utterance, and Release drops it. The pointer to the pipeline
 * doubles as the sign that there is a detector: while it is null, each utterance is answered with
 * false.
 */
#include "embedding/pipeline/recording_recognition.h"

#include <vector>

#include "config/constants.h"
#include "embedding/pipeline/kaldi_algorithm.h"
#include "platform/device_path.h"
#include "platform/log.h"
#include "utils/file_util.h"
#include "utils/make_shared.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN RecordingRecognition";

// An index into the output, which must therefore hold at least two values.
constexpr size_t kLiveOutput = 1;

// The device maker's network takes precedence over the one that came with the models.
std::string FindNetwork(const std::string& modelDir, const std::string& name) {
  // The same file name is tried in both places, and the choice is made once, during Init.
  std::string path = Platform::DevicePath(Constants::ODM_AUDIO_DIR) + "/" + name;
  if (Speech::Utils::FileUtil::FileExist(path)) return path;
  ZUN_LOGW("nnet model not in odm, use default");
  return modelDir + Constants::IVECTOR_DIR + name;
}

}  // namespace

ErrorCode RecordingRecognition::Init(const std::string& modelDir, const std::string& dataDir,
                                     const RecordingRecognitionConfig& config) {
  if (!config.enable) {
    ZUN_LOGW("recording recognition not enable");
    return ERROR_CODE_SUCCESS;
  }
  threshold_ = config.threshold;
  // A repeated Init replaces the object, since KaldiAlgorithm::Init refuses to run again after a
  // success. The old pipeline is destroyed by this assignment and so gives its network computer
  // back before the new one asks for one.
  kaldiAlgorithm_ = MakeSharedNoThrow<KaldiAlgorithm>();
  if (!kaldiAlgorithm_) {
    ZUN_LOGE("Kaldi algorithm allocate failed");
    return ERROR_CODE_ALLOCATION_FAILED;
  }

  // The network sees the utterance as it came, and its output comes back as it is.
  const NnetModelConfig& network = config.nnetModelConfig;
  // Fields not named here keep their defaults, so the network is loaded synchronously and gets its
  // input one frame after another.
  const KaldiAlgorithmConfig pipeline{
      .modelDir = modelDir,
      .dataDir = dataDir,
      .enableDbNorm = false,
      .enableDelSil = false,
      .featureExtract = FeatureExtractFactory::CreateFeatureExtract(FEATURE_EXTRACT_SPECTROGRAM),
      .nnetInputFrameNum = network.nnetInputFrameNum,
      .nnetModelPath = FindNetwork(modelDir, network.nnetModelName),
      .nnetComputeType = network.nnetComputeType,
      .asyncCompute = true,
      .nnetOutputVectorDim = network.nnetOutputVectorDim,
      .enableScoreCfg = {false, false, false, false},
      .loadPlda = false,
  };
  if (kaldiAlgorithm_->Init(pipeline) != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("Kaldi algorithm init failed");
    return ERROR_CODE_FAILED;
  }
  return ERROR_CODE_SUCCESS;
}

bool RecordingRecognition::RecognizeRecording(std::span<const int16_t> pcm) {
  ZUN_LOGI("recognize recording begin");
  if (!kaldiAlgorithm_) return false;

  std::vector<float> output;
  // The default options allow 1000 ms for loading the network and 400 ms for running it. The size
  // is tested before the second value is read.
  if (kaldiAlgorithm_->ComputeXvector(pcm, {}, output) != ERROR_CODE_SUCCESS ||
      output.size() <= kLiveOutput) {
    ZUN_LOGE("recognize recording failed");
    return false;
  }
  ZUN_LOGI("out vector: %{public}f, %{public}f, threshold: %{public}f", output[0],
           output[kLiveOutput], threshold_);
  // The comparison is strict: with a threshold of 0.5, an output of 0.2 and 0.8 passes, and a
  // second value of exactly 0.5 does not.
  return output[kLiveOutput] > threshold_;
}

void RecordingRecognition::Release() { kaldiAlgorithm_.reset(); }

}  // namespace Tonmerk::Zun
