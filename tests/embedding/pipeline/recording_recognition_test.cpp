/*
 * Checks the detector that tells live speech from a replayed recording and lets an utterance pass
 * only on a clear positive result. The fixture writes a small network with a chosen score to the
 * folder where the detector looks for it, and initialises the detector over it, as often as a test
 * needs. Low scores, faults of the NPU and a detector that is released, disabled or failed to
 * start must all end in a refusal.
 */
#include "embedding/pipeline/recording_recognition.h"

#include <unistd.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/constants.h"
#include "device/npu/network.h"
#include "device/npu/npu_control.h"
#include "platform/device_path.h"
#include "support/files.h"
#include "support/voices.h"

namespace Tonmerk::Zun {
namespace {

using namespace Testing;

constexpr int32_t kFrames = 20;
constexpr int32_t kBins = 1025;

class RecordingRecognitionTest : public testing::Test {
 protected:
  // The maker's network lies outside the temporary folder and must be removed by hand, or later
  // tests could pick it up. Healing has to come before the wait, which would otherwise hang on a
  // run that is still stalled.
  ~RecordingRecognitionTest() override {
    std::remove(odmPath_.c_str());
    detector_.Release();
    npu_.Heal();
    npu_.WaitUntilNoLiveObjects();
  }

  // May be called repeatedly: the file is overwritten and the same detector is initialised again
  // with the current config_.
  void Start(const Sim::Network& network) {
    WriteFile(dir_ / ("ivector/" + name_), Sim::Serialize(network));
    ASSERT_EQ(detector_.Init(dir_.Path(), dir_.Path(), config_), ERROR_CODE_SUCCESS);
  }

  // With a gain of 0 the network gives the chosen score whatever it hears.
  void Start(float liveScore, float gain = 0) {
    Start(Sim::MakeReplayNetwork(kFrames, kBins, liveScore, gain));
  }

  Sim::NpuControl npu_;
  TempDir dir_;
  // Tests in other processes share the device's folder.
  const std::string name_ = "replay" + std::to_string(getpid()) + ".pb";
  const std::string odmPath_ = Platform::DevicePath(Constants::ODM_AUDIO_DIR) + name_;
  RecordingRecognitionConfig config_{
      .enable = true,
      .threshold = 0.25F,
      .nnetModelConfig = {
          .nnetModelName = name_, .nnetInputFrameNum = kFrames, .nnetOutputVectorDim = 2}};
  const std::vector<int16_t> speech_ = Speak(0, 0, 0, 8000);
  RecordingRecognition detector_;
};

TEST_F(RecordingRecognitionTest, PassesOnlyWhatScoresAboveTheThreshold) {
  // A score equal to the threshold is refused; it has to be exceeded.
  Start(0.25F);
  EXPECT_FALSE(detector_.RecognizeRecording(speech_));
  Start(0.2501F);
  EXPECT_TRUE(detector_.RecognizeRecording(speech_));
}

TEST_F(RecordingRecognitionTest, NetworkSeesTheUtteranceAsItCame) {
  // The negative gain makes the score fall as the input gets louder. A lone sample of 1 stays
  // close to silence and passes, which it would not if the level were normalised or the silence
  // cut out first.
  Start(1, -100);
  std::vector<int16_t> silenceWithAClick(8000);
  silenceWithAClick[4000] = 1;
  EXPECT_TRUE(detector_.RecognizeRecording(silenceWithAClick));
  EXPECT_FALSE(detector_.RecognizeRecording(speech_));
}

TEST_F(RecordingRecognitionTest, DeviceMakersNetworkTakesPrecedence) {
  // Written before Start, since Init chooses the file. The network in the model folder scores 0,
  // so a pass can only come from this one.
  WriteFile(odmPath_, Sim::Serialize(Sim::MakeReplayNetwork(kFrames, kBins, 1)));
  Start(0);
  EXPECT_TRUE(detector_.RecognizeRecording(speech_));
}

TEST_F(RecordingRecognitionTest, NoFailureLetsAnUtterancePass) {
  // The network would pass anything, so each refusal below is due to the fault alone. The pass
  // halfway through shows that the detector recovers once the NPU is healed.
  Start(1);
  EXPECT_FALSE(detector_.RecognizeRecording(std::span(speech_).first(799)));
  npu_.Fail(Sim::NpuCall::kRun);
  EXPECT_FALSE(detector_.RecognizeRecording(speech_));
  npu_.Heal();
  npu_.SpoilOutput(std::numeric_limits<float>::infinity());
  EXPECT_FALSE(detector_.RecognizeRecording(speech_));
  npu_.Heal();
  EXPECT_TRUE(detector_.RecognizeRecording(speech_));
  npu_.Stall(Sim::NpuCall::kRun);
  EXPECT_FALSE(detector_.RecognizeRecording(speech_));
  npu_.Heal();

  // Configuration and network agree on a single output, so Init succeeds, but the utterance must
  // still be refused.
  config_.nnetModelConfig.nnetOutputVectorDim = 1;
  Start(Sim::MakeInstantNetwork(kFrames, kBins, 1));
  EXPECT_FALSE(detector_.RecognizeRecording(speech_));
}

TEST_F(RecordingRecognitionTest, PassesNothingWithoutADetector) {
  Start(1);
  detector_.Release();
  EXPECT_FALSE(detector_.RecognizeRecording(speech_));

  // Switched off, the detector still initialises with success, but it refuses and does not wave
  // everything through.
  config_.enable = false;
  Start(1);
  EXPECT_FALSE(detector_.RecognizeRecording(speech_));

  config_.enable = true;
  config_.nnetModelConfig.nnetComputeType = NNET_COMPUTE_TYPE_CPU;
  EXPECT_EQ(detector_.Init(dir_.Path(), dir_.Path(), config_), ERROR_CODE_FAILED);
  EXPECT_FALSE(detector_.RecognizeRecording(speech_));
}

}  // namespace
}  // namespace Tonmerk::Zun
