#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "config/engine_config.h"
#include "zun/error_code.h"

namespace Tonmerk::Zun {

class KaldiAlgorithm;

// Tells live speech from a recording played back to the device, with a network over the utterance's
// spectrogram. One thread at a time.
class RecordingRecognition {
 public:
  // Succeeds without building anything when `config` does not enable the detector.
  ErrorCode Init(const std::string& modelDir, const std::string& dataDir,
                 const RecordingRecognitionConfig& config);

  // True when the utterance may go on to verification: the network's second output, its score for
  // "live", exceeds the threshold. False on every failure, and while there is no detector.
  bool RecognizeRecording(std::span<const int16_t> pcm);

  void Release();

 private:
  std::shared_ptr<KaldiAlgorithm> kaldiAlgorithm_;
  float threshold_ = 0;
};

}  // namespace Tonmerk::Zun
