/*
 * Runs the whole embedding pipeline, from speech through a simulated NPU to the projected vector,
 * with models small enough to check by hand. The fixture writes them to a temporary folder, and a
 * test then changes a file, the configuration or the behaviour of the NPU before it initialises a
 * pipeline and computes. Faults are expected at different points: damaged files fail Init, while a
 * mean or LDA matrix of the wrong size is noticed only when an embedding is computed. The log line
 * and the reported status show which step refused.
 */
#include "embedding/pipeline/kaldi_algorithm.h"

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/npu/network.h"
#include "device/npu/npu_control.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/voices.h"

namespace Tonmerk::Zun {
namespace {

using namespace Speech::Utils;
using namespace Testing;
using Sim::NpuCall;
using testing::ElementsAre;

// Its network answers {1, 2, 3}, from which the mean leaves {0, 1, 2}.
class KaldiAlgorithmTest : public testing::Test {
 protected:
  // Weights of zero leave only the bias, so the network's answer does not depend on the speech.
  // The paths are ready by now, since members are initialised before this body runs.
  KaldiAlgorithmTest() {
    const Sim::Affine constant{.weights = {0, 0, 0}, .bias = {1, 2, 3}};
    WriteFile(config_.nnetModelPath,
              Sim::Serialize({.frames = 10, .dim = 40, .layers = {Sim::Head{1}, constant}}));
    WriteSoundModels();
  }

  // Called again after each case that damages a file, so that the next one starts from models that
  // work together: mean and LDA take the network's 3 values, and LDA gives the 2 that PLDA
  // expects.
  void WriteSoundModels() {
    WriteFile(config_.meanVectorPath, "[ 1 1 1 ]");
    WriteFile(config_.ldaModelPath, "[ 1 1 1; 0 1 -1 ]");
    WriteFile(config_.pldaModelPath, "<Plda> [ 0 0 ] [ 1 0; 0 1 ] [ 4 2 ] </Plda>");
  }

  ErrorCode Compute(KaldiAlgorithm& pipeline) {
    const KaldiComputeVectorOpts opts{
        .runTimeoutMs = runTimeoutMs_,
        .statusCallback = [this](NnetComputeStatus status) { statuses_.push_back(status); }};
    // The status callback adds to statuses_, which grows over all calls in a test.
    return pipeline.ComputeXvector(speech_, opts, embedding_);
  }

  // Uses a new pipeline each time, because one that is initialised refuses a second Init. It is
  // destroyed on return, even if a stalled run is still under way.
  ErrorCode InitAndCompute() {
    KaldiAlgorithm pipeline;
    EXPECT_EQ(pipeline.Init(config_), ERROR_CODE_SUCCESS);
    return Compute(pipeline);
  }

  Sim::NpuControl npu_;
  TempDir dir_;
  KaldiAlgorithmConfig config_{
      .featureExtract = FeatureExtractFactory::CreateFeatureExtract(FEATURE_EXTRACT_MFCC),
      .nnetInputFrameNum = 10,
      .nnetModelPath = dir_ / "network",
      .npuLibraryPath = "/system/lib64/libphone_kws.so",
      .nnetOutputVectorDim = 3,
      .meanVectorPath = dir_ / "mean",
      .ldaModelPath = dir_ / "lda",
      .ldaDimension = 2,
      .pldaModelPath = dir_ / "plda"};
  const std::vector<int16_t> speech_ = Speak(0, 0, 0);
  int32_t runTimeoutMs_ = 60000;
  std::vector<float> embedding_;
  std::vector<NnetComputeStatus> statuses_;
};

TEST_F(KaldiAlgorithmTest, SubtractsTheMeanThenProjectsOverEitherBackEnd) {
  for (const auto backEnd : {NPU_IMPLEMENTOR_TYPE_QURO, NPU_IMPLEMENTOR_TYPE_THIRD}) {
    config_.npuImplementorType = backEnd;
    ASSERT_EQ(InitAndCompute(), ERROR_CODE_SUCCESS);
    // From {0, 1, 2} the first row of the matrix gives 0 + 1 + 2 = 3 and the second gives 1 - 2 =
    // -1.
    EXPECT_THAT(embedding_, ElementsAre(3, -1));
  }
  EXPECT_THAT(statuses_, ElementsAre(NNET_COMPUTE_STATUS_OK, NNET_COMPUTE_STATUS_OK));

  // A matrix with one column more than the input has an offset in the last: 3 + 10 = 13 and -1 +
  // 20 = 19.
  WriteFile(config_.ldaModelPath, "[ 1 1 1 10; 0 1 -1 20 ]");
  ASSERT_EQ(InitAndCompute(), ERROR_CODE_SUCCESS);
  EXPECT_THAT(embedding_, ElementsAre(13, 19));
}

TEST_F(KaldiAlgorithmTest, StepsThatAreOffNeedNoFiles) {
  // With the steps off, the missing files go unnoticed and the network's answer comes out
  // untouched, at its full length of 3.
  config_.enableScoreCfg = {false, false, false, false};
  config_.loadPlda = false;
  config_.meanVectorPath = config_.ldaModelPath = config_.pldaModelPath = dir_ / "absent";
  ASSERT_EQ(InitAndCompute(), ERROR_CODE_SUCCESS);
  EXPECT_THAT(embedding_, ElementsAre(1, 2, 3));
}

TEST_F(KaldiAlgorithmTest, WorksOnlyAfterOneInit) {
  const std::vector<float> voice = {1, 2};
  KaldiAlgorithm pipeline;
  // Before Init every call must fail by itself and not touch a model that is not there; the codes
  // differ from call to call.
  EXPECT_EQ(Compute(pipeline), ERROR_CODE_FAILED);
  EXPECT_FALSE(pipeline.GetScore(voice, voice, 1));
  EXPECT_FALSE(pipeline.ScoreModel({}, voice, 1));
  EXPECT_EQ(pipeline.LoadNnetModel(), ERROR_CODE_NO_MEMORY);

  ASSERT_EQ(pipeline.Init(config_), ERROR_CODE_SUCCESS);
  // The second Init is refused and the first configuration stays in force, as the successful
  // computation after it shows.
  EXPECT_EQ(pipeline.Init({}), ERROR_CODE_FAILED);
  EXPECT_EQ(Compute(pipeline), ERROR_CODE_SUCCESS);
  // A count of 0 still gives a score. The same voice scores above zero and the opposite one below,
  // even with three takes behind it.
  EXPECT_GT(pipeline.GetScore(voice, voice, 0).value(), 0);
  EXPECT_LT(pipeline.GetScore(voice, std::vector<float>{-1, -2}, 3).value(), 0);
}

TEST_F(KaldiAlgorithmTest, BadModelFilesFailInitWithALogLine) {
  // Each case spoils one of the three files while the other two stay sound. The binary matrix is
  // given with its length of 15 because it begins with a zero byte, at which a string made from
  // the bare literal would end.
  const struct {
    std::string path;
    std::string contents;  // None: the file is missing.
    std::string complaint;
  } kCases[] = {
      {config_.meanVectorPath, "", "Mean vector file is not existed"},
      {config_.ldaModelPath, "", "Lda model file is not existed"},
      {config_.pldaModelPath, "", "Plda model file is not existed"},
      {config_.meanVectorPath, "[ 1 nan 1 ]", "Mean vector file is unreadable or damaged"},
      {config_.ldaModelPath, "[ 1 1 1; 0", "Lda model file is unreadable or damaged"},
      // A binary matrix that claims 2^31 - 1 rows and columns.
      {config_.ldaModelPath, std::string("\0BFM \4\xff\xff\xff\x7f\4\xff\xff\xff\x7f", 15),
       "Lda model file is unreadable or damaged"},
      {config_.pldaModelPath, "[ 1 ]", "Plda model file is unreadable or damaged"},
      {config_.pldaModelPath, "<Plda> [ 0 ] [ 1 ] [ 1 ] </Plda>", "Plda dimension mismatch"},
      {config_.pldaModelPath, "<Plda> [ 0 0 ] [ 0 0; 0 0 ] [ 4 2 ] </Plda>", "degenerate"},
      {config_.pldaModelPath, "<Plda> [ 0 0 ] [ 1 0; 0 1 ] [ 4 -2 ] </Plda>", "degenerate"},
  };
  for (const auto& [path, contents, complaint] : kCases) {
    const LogCapture log;
    // Both branches must have the same type, so the result of remove is cast to void to match
    // WriteFile.
    contents.empty() ? void(std::remove(path.c_str())) : WriteFile(path, contents);
    KaldiAlgorithm pipeline;
    EXPECT_EQ(pipeline.Init(config_), ERROR_CODE_FAILED) << complaint;
    EXPECT_TRUE(log.Contains(complaint)) << complaint;
    // A pipeline whose Init failed must behave like one that was never initialised, even though
    // some of its models may have loaded.
    EXPECT_EQ(Compute(pipeline), ERROR_CODE_FAILED);
    WriteSoundModels();
  }
  // The files are sound again here, so only the smoothing factor can be the reason for the
  // failure.
  config_.pldaSmoothCovariance = 1.5F;
  EXPECT_EQ(KaldiAlgorithm().Init(config_), ERROR_CODE_FAILED);
}

TEST_F(KaldiAlgorithmTest, FailedInitsLeaveNoPlaceInThePoolTaken) {
  KaldiAlgorithmConfig noLibrary = config_;
  noLibrary.npuImplementorType = NPU_IMPLEMENTOR_TYPE_THIRD;
  noLibrary.npuLibraryPath = "/absent.so";
  KaldiAlgorithm retried;
  // Eighty failures in all, half on one object and half on temporaries. If each kept its place,
  // the pool would run out and the error code would change, or the last Init would fail.
  for (int attempt = 0; attempt < 40; ++attempt) {
    ASSERT_EQ(retried.Init(noLibrary), ERROR_CODE_NNET_INIT_FAILED);
    ASSERT_EQ(KaldiAlgorithm().Init(noLibrary), ERROR_CODE_NNET_INIT_FAILED);
  }
  // Unlike a successful Init, a failed one may be repeated on the same object.
  EXPECT_EQ(retried.Init(config_), ERROR_CODE_SUCCESS);

  config_.nnetComputeType = NNET_COMPUTE_TYPE_CPU;
  EXPECT_EQ(KaldiAlgorithm().Init(config_), ERROR_CODE_ALLOCATION_FAILED);
}

TEST_F(KaldiAlgorithmTest, SizesThatDoNotFitGiveNoEmbedding) {
  const struct {
    std::string path;
    std::string contents;
    std::string complaint;
  } kCases[] = {
      {config_.meanVectorPath, "[ 1 1 ]", "Mean vector dimension mismatch, actual: 2, expected: 3"},
      {config_.ldaModelPath, "[ 1 1 1 1 1; 1 1 1 1 1 ]", "mismatch, input: 3, expected: 5"},
      {config_.ldaModelPath, "[ 1 1 1 ]", "does not match, actual: 1, expected: 2"},
  };
  for (const auto& [path, contents, complaint] : kCases) {
    const LogCapture log;
    WriteFile(path, contents);
    // InitAndCompute expects Init to succeed, so these files load and are refused only in the
    // computation. Five columns fit neither the 3 values nor 3 with an offset, and one row is not
    // the configured dimension of 2.
    EXPECT_EQ(InitAndCompute(), ERROR_CODE_FAILED);
    EXPECT_TRUE(log.Contains(complaint)) << complaint;
    WriteSoundModels();
  }
  // The configuration now asks for 4 values from a network that gives 3.
  config_.nnetOutputVectorDim = 4;
  EXPECT_EQ(InitAndCompute(), ERROR_CODE_INVALID_PARAM);
  EXPECT_TRUE(embedding_.empty());
}

TEST_F(KaldiAlgorithmTest, NetworkThatFailsOrAnswersNonsenseGivesNoEmbedding) {
  npu_.Fail(NpuCall::kRun);
  EXPECT_EQ(InitAndCompute(), ERROR_CODE_NNET_COMPUTE_FAILED);
  EXPECT_THAT(statuses_, ElementsAre(NNET_COMPUTE_STATUS_FAILED));

  npu_.Heal();
  WriteFile(config_.ldaModelPath,
            "[ 1 1 0; 0 1 0 ]");  // Even though the spoilt value has no weight.
  for (const float value :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    npu_.SpoilOutput(value);
    // The bad value is reported as a failure of the network, so it is caught there and not in the
    // projected result.
    EXPECT_EQ(InitAndCompute(), ERROR_CODE_NNET_COMPUTE_FAILED);
  }
  EXPECT_TRUE(embedding_.empty());
}

TEST_F(KaldiAlgorithmTest, TimeOutReachesTheStatusCallback) {
  // The run has to be asynchronous for the caller to give up after 1 ms while the NPU is still
  // stalled.
  config_.asyncCompute = true;
  runTimeoutMs_ = 1;
  npu_.Stall(NpuCall::kRun);
  EXPECT_EQ(InitAndCompute(), ERROR_CODE_NNET_COMPUTE_FAILED);
  EXPECT_THAT(statuses_, ElementsAre(NNET_COMPUTE_STATUS_TIMEOUT));
  // The pipeline is already gone, but its stalled run is not. Healing lets it finish, and waiting
  // keeps it from outliving the fixture.
  npu_.Heal();
  npu_.WaitUntilNoLiveObjects();
}

TEST_F(KaldiAlgorithmTest, LoadsAndUnloadsTheNetworkOnRequest) {
  KaldiAlgorithm pipeline;
  ASSERT_EQ(pipeline.Init(config_), ERROR_CODE_SUCCESS);
  ASSERT_EQ(pipeline.LoadNnetModel(), ERROR_CODE_SUCCESS);
  npu_.Fail(NpuCall::kLoad);
  // Loading is broken from here on, yet computing works, so the network was kept from the explicit
  // load. After unloading, the same fault does show.
  EXPECT_EQ(Compute(pipeline), ERROR_CODE_SUCCESS);
  pipeline.UnloadNnetModel();
  EXPECT_EQ(pipeline.LoadNnetModel(), ERROR_CODE_FAILED);
}

}  // namespace
}  // namespace Tonmerk::Zun
