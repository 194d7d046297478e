/*
 * Tests the NPU back-ends directly, without the pool, the worker or time limits that a computer
 * adds. A back-end is created from config_, finds its functions in LoadLibrary and then goes
 * through LoadNpu, AcceptInput, RunNpu and GetOutput in that order, until UnloadNpu frees what it
 * holds. The same checks run for the AI runtime, from a file and from memory, and for an external
 * library. Changes to config_ have to come before the back-end is created, whereas the model file
 * is read only by LoadNpu and may change in between.
 */
#include <algorithm>
#include <filesystem>

#include "backend/npu/npu_fixture.h"
#include "backend/npu/npu_implementor_factory.h"

namespace Tonmerk::Speech::Utils {
namespace {

using Sim::NpuCall;

class NpuImplementorTest : public NpuFixture {
 protected:
  std::shared_ptr<INpuImplementor> Open() const {
    auto backEnd = NpuImplementorFactory::CreateNpuImplementor(config_);
    // Not a fatal check, because those can only be used in functions that return void.
    EXPECT_EQ(backEnd->LoadLibrary(), NNET_COMPUTE_STATUS_OK);
    return backEnd;
  }

  // May be called on a network that is already loaded, for LoadNpu then succeeds without loading
  // again.
  void ExpectWorks(INpuImplementor& backEnd) const {
    ASSERT_EQ(backEnd.LoadNpu(), NNET_COMPUTE_STATUS_OK);
    ASSERT_EQ(backEnd.AcceptInput({input_}), NNET_COMPUTE_STATUS_OK);
    ASSERT_EQ(backEnd.RunNpu(), 0);
    // The {9} shows that GetOutput appends to what the caller passes and does not replace it.
    NnetOutputs outputs{{9}};
    ASSERT_EQ(backEnd.GetOutput(outputs), NNET_COMPUTE_STATUS_OK);
    EXPECT_EQ(outputs, (NnetOutputs{{9}, expected_[0]}));
  }
};

enum Route { kRuntimeFromFile, kRuntimeFromMemory, kExternalLibrary };

class EveryRoute : public NpuImplementorTest, public testing::WithParamInterface<Route> {
 protected:
  // Runs before the test creates a back-end, which is when the configuration is read. The external
  // library takes the model from a file.
  EveryRoute() {
    config_.npuImplementorType =
        External() ? NPU_IMPLEMENTOR_TYPE_THIRD : NPU_IMPLEMENTOR_TYPE_QURO;
    config_.loadFromMemory = GetParam() == kRuntimeFromMemory ? 1 : 0;
  }

  static bool External() { return GetParam() == kExternalLibrary; }
};

INSTANTIATE_TEST_SUITE_P(Npu, EveryRoute,
                         testing::Values(kRuntimeFromFile, kRuntimeFromMemory, kExternalLibrary));

TEST_P(EveryRoute, LoadsOnceRunsAndGivesEverythingBack) {
  const auto backEnd = Open();
  ExpectWorks(*backEnd);
  ExpectWorks(*backEnd);
  EXPECT_EQ(npu_.Count(NpuCall::kLoad), 1);
  // The flag doubles as the expected count: one buffer when the runtime loads from memory, none on
  // the other two routes.
  EXPECT_EQ(npu_.Count(NpuCall::kCreateModelBuffer), config_.loadFromMemory);

  backEnd->UnloadNpu();
  EXPECT_EQ(npu_.LiveObjects(), 0);
  NnetOutputs outputs;
  // With the tensors gone, each step has to refuse. RunNpu answers with a raw result, where 0 is
  // success, and not with a status.
  EXPECT_EQ(backEnd->AcceptInput({input_}), NNET_COMPUTE_STATUS_FAILED);
  EXPECT_NE(backEnd->RunNpu(), 0);
  EXPECT_EQ(backEnd->GetOutput(outputs), NNET_COMPUTE_STATUS_FAILED);
}

TEST_P(EveryRoute, ALoadThatFailsAtAnyStepLeavesNothingBehind) {
  // In the order of loading. When the second kCreateTensor fails, one tensor already exists and
  // must be freed with the rest.
  std::vector<std::pair<NpuCall, int>> steps = {{NpuCall::kCreateManager, 1},
                                                {NpuCall::kLoad, 1},
                                                {NpuCall::kGetTensorInfo, 1},
                                                {NpuCall::kCreateTensor, 1},
                                                {NpuCall::kCreateTensor, 2}};
  if (config_.loadFromMemory != 0) steps.emplace_back(NpuCall::kCreateModelBuffer, 1);
  const auto backEnd = Open();
  for (const auto& [call, nth] : steps) {
    SCOPED_TRACE(static_cast<int>(call));
    // The failure strikes once, so the same back-end can load right afterwards without Heal.
    npu_.FailNth(call, nth);
    EXPECT_EQ(backEnd->LoadNpu(), NNET_COMPUTE_STATUS_FAILED);
    EXPECT_EQ(npu_.LiveObjects(), 0);
    ExpectWorks(*backEnd);
    // Without this the next LoadNpu would find the network loaded, succeed at once and never reach
    // the planned failure.
    backEnd->UnloadNpu();
  }
}

TEST_P(EveryRoute, RefusesModelFilesThatAreEmptyDamagedOrGone) {
  const auto backEnd = Open();
  for (const char* bytes : {"", "ZNN1 but no more"}) {
    Testing::WriteFile(config_.modelPath, bytes);
    EXPECT_EQ(backEnd->LoadNpu(), NNET_COMPUTE_STATUS_FAILED);
  }
  WriteModel();
  ExpectWorks(*backEnd);

  std::filesystem::remove(config_.modelPath);
  // The file is checked even though the network is still loaded. Where the back-end keeps that
  // network, its destructor has to free it, as the fixture finally expects no live objects.
  EXPECT_EQ(backEnd->LoadNpu(), NNET_COMPUTE_STATUS_FAILED);
  EXPECT_TRUE(log_.Contains("Npu nnet model file is not existed"));
  EXPECT_EQ(npu_.LiveObjects() > 0, External()) << "only the AI runtime's back-end unloads";
}

TEST_P(EveryRoute, RefusesInputThatDoesNotFitAndTensorsWithoutMemory) {
  const auto backEnd = Open();
  ASSERT_EQ(backEnd->LoadNpu(), NNET_COMPUTE_STATUS_OK);
  const std::vector<float> tooLong(3);
  // The network takes one input of two floats, 8 bytes. Refused are no input, two inputs, one of
  // 12 bytes and one of 4.
  for (const NnetInputs& inputs : {NnetInputs{}, NnetInputs{input_, input_}, NnetInputs{tooLong},
                                   NnetInputs{std::span(input_).first(1)}}) {
    EXPECT_EQ(backEnd->AcceptInput(inputs), NNET_COMPUTE_STATUS_FAILED);
  }
  // The two back-ends spell the message differently, and each is matched as it stands.
  EXPECT_TRUE(log_.Contains(External() ? "size: 8, paramSize: 12" : "size: 8, parmSize: 12"));
  // One input without data has a status of its own, unlike a list without inputs.
  EXPECT_EQ(backEnd->AcceptInput(NnetInputs(1)), NNET_COMPUTE_STATUS_NO_INPUT_DATA);

  // Fail lasts, in contrast to FailNth, and so hits the writing of the input as well as the
  // reading of the output.
  npu_.Fail(NpuCall::kGetTensorMemory);
  NnetOutputs outputs;
  EXPECT_EQ(backEnd->AcceptInput({input_}), NNET_COMPUTE_STATUS_FAILED);
  EXPECT_EQ(backEnd->GetOutput(outputs), NNET_COMPUTE_STATUS_FAILED);
  EXPECT_TRUE(outputs.empty());
}

TEST_P(EveryRoute, ALibraryThatLacksFunctionsIsNotUsedAndEachIsNamed) {
  const std::string first = External() ? "CreateModelManager" : "QURO_ModelManager_create";
  const std::string last =
      External() ? "DestroyModelManager" : "QURO_ModelManager_releaseModelTensorInfo";
  // Two functions are hidden to show that the search goes on after the first one missing and names
  // both.
  npu_.HideSymbol(first);
  npu_.HideSymbol(last);
  // Open() would not do here, since it expects the library to load.
  const auto backEnd = NpuImplementorFactory::CreateNpuImplementor(config_);
  EXPECT_EQ(backEnd->LoadLibrary(), NNET_COMPUTE_STATUS_FAILED);
  EXPECT_TRUE(log_.Contains("Npu load function failed: " + first));
  EXPECT_TRUE(log_.Contains("Npu load function failed: " + last));
  // A back-end without a library refuses to load a network, but it may try LoadLibrary again
  // later.
  EXPECT_EQ(backEnd->LoadNpu(), NNET_COMPUTE_STATUS_FAILED);

  npu_.Heal();
  ASSERT_EQ(backEnd->LoadLibrary(), NNET_COMPUTE_STATUS_OK);
  ExpectWorks(*backEnd);
}

TEST_F(NpuImplementorTest, TheExternalLibraryMustBeALibrary) {
  config_.npuImplementorType = NPU_IMPLEMENTOR_TYPE_THIRD;
  // The first path does not exist. The second does, but it is a directory, so it passes the check
  // of the path and fails when it is opened.
  for (const auto& [path, message] : {std::pair{"/system/lib64/absent.so", "Npu lib path invalid"},
                                      std::pair{"/system", "third Npu lib open failed: "}}) {
    config_.npuLibraryPath = path;
    EXPECT_EQ(NpuImplementorFactory::CreateNpuImplementor(config_)->LoadLibrary(),
              NNET_COMPUTE_STATUS_FAILED);
    EXPECT_TRUE(log_.Contains(message));
  }
}

TEST_F(NpuImplementorTest, AnEncryptedModelIsLoadedFromWhatTheCallbackDecrypts) {
  std::string secret = Testing::ReadFile(config_.modelPath);
  // Reversal stands in for encryption: the file is useless as it is, and reversing it once more
  // restores it.
  std::ranges::reverse(secret);
  Testing::WriteFile(config_.modelPath, secret);
  config_.loadFromMemory = 1;
  config_.modelEncrypted = true;
  // No callback is set yet. Each attempt opens a new back-end, because the callback is part of the
  // configuration read at creation.
  EXPECT_EQ(Open()->LoadNpu(), NNET_COMPUTE_STATUS_FAILED);

  // A callback that returns null has failed, and the load fails with it.
  config_.decryptFromFile = [](const std::string&, uint32_t&) { return nullptr; };
  EXPECT_EQ(Open()->LoadNpu(), NNET_COMPUTE_STATUS_FAILED);

  config_.decryptFromFile = [](const std::string& path, uint32_t& size) {
    const std::string bytes = Testing::ReadFile(path);
    size = bytes.size();
    std::shared_ptr<char[]> plain(new char[size]);
    std::ranges::reverse_copy(bytes, plain.get());
    return plain;
  };
  ExpectWorks(*Open());
}

TEST_F(NpuImplementorTest, AModelThatIsShorterThanItsSizeNeverReachesTheRuntime) {
  // An attribute of sysfs claims a whole page and holds a line.
  config_.modelPath = "/sys/devices/system/cpu/online";
  config_.loadFromMemory = 1;
  std::error_code error;
  // The overload with an error code does not throw where the file is missing, so such systems skip
  // the test.
  if (std::filesystem::file_size(config_.modelPath, error) != 4096) GTEST_SKIP() << "no sysfs";
  EXPECT_EQ(Open()->LoadNpu(), NNET_COMPUTE_STATUS_FAILED);
  // The short read is noticed before a buffer is made from it.
  EXPECT_EQ(npu_.Count(NpuCall::kCreateModelBuffer), 0);
}

}  // namespace
}  // namespace Tonmerk::Speech::Utils
