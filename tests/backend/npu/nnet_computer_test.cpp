/*
 * Drives pooled computers through loading, running, time-outs, failures and release against a
 * simulated NPU that can stall, fail or restart. The fixture takes one computer from the pool, and
 * Init decides whether loads and runs happen on the caller's thread or on a worker. Results come
 * back twice, as the status and outputs of Compute and as a report that the callback queues for
 * NextReport. Teardown lets stalled work go on, waits for the NPU objects to vanish and checks
 * that the whole pool is free again.
 */
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "backend/npu/npu_fixture.h"
#include "backend/npu/zun_nnet_computer_client.h"
#include "backend/npu/zun_nnet_computer_factory.h"

namespace Tonmerk::Speech::Utils {
namespace {

using Sim::NpuCall;
using testing::FieldsAre;

// One minute, for calls whose outcome should not hang on how fast the machine is.
constexpr int32_t kPatientMs = 60'000;

std::shared_ptr<INnetComputer> TakeFromPool() {
  return ZunNnetComputerFactory::CreateZunNnetComputer(Zun::NNET_COMPUTE_TYPE_NPU, 7);
}

// Takes computers until the pool answers null. Each one is held until the count is complete, since
// a computer dropped earlier would give its slot back and the loop would not end.
size_t FreeSlots() {
  std::vector<std::shared_ptr<INnetComputer>> all;
  while (auto computer = TakeFromPool()) all.push_back(computer);
  for (const auto& computer : all) computer->UnInit();
  return all.size();
}

class NnetComputerTest : public NpuFixture {
 protected:
  NnetComputerTest() {
    // Runs on the caller's thread or on the worker, depending on the mode, so the queue needs the
    // lock.
    config_.resultCallback = [this](const NnetComputeRstInfo& info) {
      const std::scoped_lock lock(mutex_);
      reports_.push_back(info);
      reported_.notify_all();
    };
  }

  // The order matters. A stalled worker could never let go of its slot, so the NPU is healed
  // first. A release in mid-run returns before the worker has cleaned up, so the objects are
  // awaited before the slots are counted and before the base class checks that none is alive.
  ~NnetComputerTest() override {
    npu_.Heal();
    if (computer_) computer_->UnInit();
    computer_.reset();
    npu_.WaitUntilNoLiveObjects();
    EXPECT_EQ(FreeSlots(), ZunNnetComputerClient::kMaxInstances);
  }

  void Init(bool asyncLoad, bool asyncCompute) {
    config_.asyncLoad = asyncLoad;
    config_.asyncCompute = asyncCompute;
    ASSERT_EQ(computer_->Init(config_), NNET_COMPUTE_STATUS_OK);
  }

  // Emptied first, so that what a test finds in outputs_ was left by this call. Both time limits
  // get the same value.
  NnetComputeStatus Compute(const std::vector<float>& input, int32_t timeoutMs = kPatientMs) {
    outputs_.clear();
    return computer_->Compute({input}, outputs_, timeoutMs, timeoutMs);
  }

  // With the input {3, 4} the network gives {3 + 4, 2 * 3} = {7, 6}.
  void ExpectWorks() {
    EXPECT_EQ(Compute(input_), NNET_COMPUTE_STATUS_OK);
    EXPECT_EQ(outputs_, expected_);
  }

  // Takes the oldest report and waits without limit, so call it only where a report is due. A
  // report left in the queue would be mistaken for that of a later run.
  NnetComputeRstInfo NextReport() {
    std::unique_lock lock(mutex_);
    reported_.wait(lock, [this] { return !reports_.empty(); });
    const NnetComputeRstInfo info = reports_.front();
    reports_.pop_front();
    return info;
  }

  std::mutex mutex_;
  std::condition_variable reported_;
  std::deque<NnetComputeRstInfo> reports_;
  NnetOutputs outputs_;
  // Taken from the pool before the constructor's body runs, but not initialized, so that a test
  // can still change config_ before it calls Init.
  std::shared_ptr<INnetComputer> computer_ = TakeFromPool();
};

// The back-end, and whether runs go to the worker.
class EveryMode : public NnetComputerTest,
                  public testing::WithParamInterface<std::tuple<NpuImplementorType, bool>> {
 protected:
  // Loads stay on the caller's thread here; only the place of the runs varies.
  EveryMode() {
    config_.npuImplementorType = std::get<0>(GetParam());
    Init(false, std::get<1>(GetParam()));
  }
};

INSTANTIATE_TEST_SUITE_P(Npu, EveryMode,
                         testing::Combine(testing::Values(NPU_IMPLEMENTOR_TYPE_QURO,
                                                          NPU_IMPLEMENTOR_TYPE_THIRD),
                                          testing::Bool()));

TEST_P(EveryMode, KeepsTheNetworkLoadedUntilToldOtherwise) {
  // The constructor has already called Init, and a second call without UnInit between is refused.
  EXPECT_EQ(computer_->Init(config_), NNET_COMPUTE_STATUS_FAILED);
  EXPECT_EQ(computer_->LoadModel(kPatientMs), NNET_COMPUTE_STATUS_OK);
  ExpectWorks();
  ExpectWorks();
  EXPECT_EQ(npu_.Count(NpuCall::kLoad), 1);
  EXPECT_EQ(reports_.size(), 2U) << "a load on the caller's thread is not reported";
  EXPECT_THAT(NextReport(), FieldsAre(0, 0, NNET_COMPUTE_STATUS_OK));

  // Unloading frees the NPU objects but keeps the computer usable: the next Compute loads the
  // network again by itself. After UnInit, in contrast, nothing works until Init is called again.
  computer_->UnloadModel();
  EXPECT_EQ(npu_.LiveObjects(), 0);
  ExpectWorks();

  computer_->UnInit();
  EXPECT_EQ(Compute(input_), NNET_COMPUTE_STATUS_FAILED);
  EXPECT_EQ(computer_->LoadModel(kPatientMs), NNET_COMPUTE_STATUS_FAILED);
  ASSERT_EQ(computer_->Init(config_), NNET_COMPUTE_STATUS_OK);
  ExpectWorks();
}

TEST_P(EveryMode, AFailureAnswersNothingAndUnloadsTheNetwork) {
  npu_.FailNth(NpuCall::kRun, 1, -5);
  EXPECT_EQ(Compute(input_), NNET_COMPUTE_STATUS_FAILED);
  EXPECT_TRUE(outputs_.empty());
  // The report carries the raw result of the run, -5, beside the general status.
  EXPECT_THAT(NextReport(), FieldsAre(0, -5, NNET_COMPUTE_STATUS_FAILED));
  EXPECT_EQ(npu_.LiveObjects(), 0);
  ExpectWorks();

  // A single empty input also unloads the network that ExpectWorks had just loaded. That is why
  // the next Compute has to load and meets the failure planned for kLoad.
  EXPECT_EQ(Compute({}), NNET_COMPUTE_STATUS_NO_INPUT_DATA);
  EXPECT_EQ(npu_.LiveObjects(), 0);
  npu_.FailNth(NpuCall::kLoad, 1);
  EXPECT_EQ(Compute(input_), NNET_COMPUTE_STATUS_FAILED);
  ExpectWorks();
}

TEST_P(EveryMode, RecoversFromARestartOfTheService) {
  for (const int32_t result : {-19, -20}) {
    ASSERT_EQ(computer_->LoadModel(kPatientMs), NNET_COMPUTE_STATUS_OK);
    npu_.Restart(result);
    // The caller learns of the restart through a status of its own, while the report says FAILED
    // and leaves the cause to the raw result.
    EXPECT_EQ(Compute(input_), NNET_COMPUTE_STATUS_SERVICE_RESET);
    EXPECT_THAT(NextReport(), FieldsAre(0, result, NNET_COMPUTE_STATUS_FAILED));
    ExpectWorks();
    // Removes the report of the good run, so that the next round reads its own.
    NextReport();
  }

  npu_.Restart(-19);
  // After a reset the library's functions are looked up anew. One name belongs to each back-end,
  // so hiding both makes that lookup fail whichever is under test, and later calls fail as well.
  npu_.HideSymbol("RunModel");
  npu_.HideSymbol("QURO_ModelManager_runModel");
  EXPECT_EQ(Compute(input_), NNET_COMPUTE_STATUS_SERVICE_RESET);
  EXPECT_EQ(Compute(input_), NNET_COMPUTE_STATUS_FAILED);
  EXPECT_TRUE(log_.Contains("Npu library is not loaded"));
}

TEST_F(NnetComputerTest, ARunThatSucceedsTooLateIsATimeOut) {
  Init(false, false);
  // No run can take less than -1 ms, so one that succeeds is late even on the caller's thread. The
  // report shows this as result 0 with status TIMEOUT, and the network stays loaded, unlike after
  // a failure.
  EXPECT_EQ(Compute(input_, -1), NNET_COMPUTE_STATUS_TIMEOUT);
  EXPECT_TRUE(outputs_.empty());
  EXPECT_THAT(NextReport(), FieldsAre(testing::_, 0, NNET_COMPUTE_STATUS_TIMEOUT));
  ExpectWorks();
  EXPECT_EQ(npu_.Count(NpuCall::kLoad), 1);
}

TEST_F(NnetComputerTest, AStalledRunTimesOutRefusesTheNextAndLeavesNoStaleResult) {
  Init(false, true);
  // With no time at all, the caller is usually back before the worker has even woken.
  for (int round = 0; round < 50; ++round) {
    npu_.Stall(NpuCall::kRun);
    ASSERT_EQ(Compute({1, 1}, round == 0 ? 20 : 0), NNET_COMPUTE_STATUS_TIMEOUT);
    // The stalled run is still using the tensors. The second Compute must be turned away before it
    // touches them, and UnloadModel must leave them alone; the single load counted at the end
    // confirms the latter.
    const int tensorAccesses = npu_.Count(NpuCall::kGetTensorMemory);
    ASSERT_EQ(Compute({2, 2}), NNET_COMPUTE_STATUS_TIMEOUT);
    computer_->UnloadModel();
    ASSERT_EQ(npu_.Count(NpuCall::kGetTensorMemory), tensorAccesses);
    ASSERT_TRUE(outputs_.empty());

    // The worker may not have reached the run yet, and healing too early would let it pass without
    // ever being held.
    npu_.WaitUntilStalled();
    npu_.Heal();
    NextReport();
    // A result left over from {1, 1} would be {2, 2} and would show up here instead of {7, 6}.
    ExpectWorks();
    NextReport();
  }
  EXPECT_TRUE(log_.Contains("Npu is blocking"));
  // Each of the 50 rounds runs twice, once stalled and once in ExpectWorks. The refused calls
  // never reach the NPU.
  EXPECT_EQ(npu_.Count(NpuCall::kRun), 100);
  EXPECT_EQ(npu_.Count(NpuCall::kLoad), 1);
}

TEST_F(NnetComputerTest, AStalledLoadTimesOutAndIsNotRepeated) {
  Init(true, false);
  npu_.Stall(NpuCall::kLoad);
  EXPECT_EQ(computer_->LoadModel(0), NNET_COMPUTE_STATUS_TIMEOUT);
  // Even a patient caller gets a time-out while the first load is still pending, and so does
  // Compute, because neither may start a second load.
  EXPECT_EQ(computer_->LoadModel(kPatientMs), NNET_COMPUTE_STATUS_TIMEOUT);
  EXPECT_EQ(Compute(input_), NNET_COMPUTE_STATUS_TIMEOUT);
  npu_.WaitUntilStalled();
  npu_.Heal();
  // Loads on the worker are reported, unlike those on the caller's thread. The late load counts as
  // a time-out, yet its network is kept and used by ExpectWorks.
  EXPECT_EQ(NextReport().status, NNET_COMPUTE_STATUS_TIMEOUT);
  ExpectWorks();
  EXPECT_EQ(npu_.Count(NpuCall::kLoad), 1);
}

TEST_F(NnetComputerTest, ACallbackThatThrowsCostsNothing) {
  // Set before Init. Both steps run on the worker, where an exception that escaped the thread
  // would end the process.
  config_.resultCallback = [](const NnetComputeRstInfo&) { throw std::runtime_error("full"); };
  Init(true, true);
  ExpectWorks();
}

TEST_F(NnetComputerTest, ReleasedMidRunItReturnsAtOnceAndTheWorkerCleansUp) {
  Init(false, true);
  npu_.Stall(NpuCall::kRun);
  EXPECT_EQ(Compute(input_, 0), NNET_COMPUTE_STATUS_TIMEOUT);
  npu_.WaitUntilStalled();
  // UnInit does not wait for the stalled run, and a second call changes nothing. The worker keeps
  // the slot and the NPU objects until the run ends, so the computer cannot be initialized again
  // meanwhile and the pool stays one short.
  computer_->UnInit();
  computer_->UnInit();
  EXPECT_EQ(computer_->Init(config_), NNET_COMPUTE_STATUS_FAILED);
  computer_.reset();
  EXPECT_EQ(FreeSlots(), ZunNnetComputerClient::kMaxInstances - 1);
  EXPECT_GT(npu_.LiveObjects(), 0);

  npu_.Heal();
  npu_.WaitUntilNoLiveObjects();
  // Once released, a computer no longer calls back, even though its run did finish.
  EXPECT_TRUE(reports_.empty());
}

TEST_F(NnetComputerTest, ThreadsTakeUseAndAbandonComputersAtAnyMoment) {
  config_.asyncLoad = config_.asyncCompute = true;
  const auto churn = [this] {
    for (int round = 0; round < 50; ++round) {
      const auto computer = TakeFromPool();
      // An abandoned computer keeps its slot until its worker is done, so the pool may be empty
      // for a moment and the round is skipped.
      if (!computer) continue;
      computer->Init(config_);
      NnetOutputs outputs;
      EXPECT_EQ(computer->Compute({input_}, outputs, kPatientMs, kPatientMs),
                NNET_COMPUTE_STATUS_OK);
      EXPECT_EQ(outputs, expected_);
      // With no time to wait, the run is usually still going when UnInit is called and when
      // computer and outputs go out of scope.
      computer->Compute({input_}, outputs, 0, 0);
      computer->UnInit();
    }
  };
  // The threads join when the array is destroyed, before the fixture members that they use.
  const std::jthread threads[] = {std::jthread(churn), std::jthread(churn), std::jthread(churn)};
}

TEST_F(NnetComputerTest, SlotsComeBackOnceEachAlsoAfterAFailedInit) {
  config_.asyncLoad = true;
  npu_.HideSymbol("QURO_ModelManager_destroy");
  for (const auto type : {NPU_IMPLEMENTOR_TYPE_QURO, static_cast<NpuImplementorType>(2)}) {
    config_.npuImplementorType = type;
    const auto failed = TakeFromPool();
    EXPECT_EQ(failed->Init(config_), NNET_COMPUTE_STATUS_FAILED);
    failed->UnInit();
    // Of the 30 slots, the fixture's own computer holds one. The failed computer has given its
    // slot back.
    EXPECT_EQ(FreeSlots(), 29U);

    const auto successor = TakeFromPool();
    // The successor may sit in the slot that failed returned, so a repeated UnInit must not free
    // it a second time. It is never released by UnInit itself; the 29 of the next round shows that
    // destruction is enough.
    failed->UnInit();
    EXPECT_EQ(FreeSlots(), 28U);
  }
  EXPECT_TRUE(log_.Contains("invalid npu implementor type:2"));
  EXPECT_TRUE(log_.Contains("computer size exceed max size"));
}

// Null also means an exhausted pool, so the return value alone does not tell the two apart.
TEST(NnetComputerFactory, MakesOnlyNpuComputers) {
  EXPECT_EQ(ZunNnetComputerFactory::CreateZunNnetComputer(Zun::NNET_COMPUTE_TYPE_CPU, 0), nullptr);
  EXPECT_EQ(ZunNnetComputerFactory::CreateZunNnetComputer(2, 0), nullptr);
}

}  // namespace
}  // namespace Tonmerk::Speech::Utils
