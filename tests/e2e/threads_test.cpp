// Several engines in one process, called from several threads each. The sanitizer builds are what
// gives these tests most of their teeth.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/npu/npu_control.h"
#include "device/tee/tee_control.h"
#include "support/deployment.h"
#include "support/faulty_file_system.h"
#include "support/files.h"
#include "support/key_store_listener.h"
#include "support/simulated_device.h"

namespace Tonmerk::Testing {
namespace {

using Zun::IZunEngine;
using Zun::ZunEngine;
using enum IZunEngine::MsgType;

constexpr int kOwner = 2;
constexpr int kNewOwner = 3;
constexpr int kImpostor = 5;
constexpr int kChangedOwner = 7;
constexpr char kLearn[] = R"({"set_is_high_pcm_confidence": true})";
constexpr char kRelearn[] = R"({"set_relearn": 1, "set_reenroll_wakeup_phrase": ["TuvoTuvo"]})";

// Turns on every part that has a thread or a lock of its own.
const ConfigOverrides kEveryThread = {{"EngineConfig.EnableSecondChance", "true"},
                                      {"EngineConfig.EnablePcmEncrypt", "true"},
                                      {"ModelConfig.Xvector[0].NpuComputeAsyn", "true"},
                                      kQuickLearning[0],
                                      kQuickLearning[1]};

// A host that never waits for a reply, and has no regard for what its other threads are doing. It
// hears just one voice, since nothing says which request a reply belongs to.
class RestlessHost : private Speech::Utils::MsgHandleThread {
 public:
  RestlessHost(const Deployment& deployment, Zun::ZunInitInfo info, int voice, std::string userId)
      : MsgHandleThread("RestlessHost"),
        info_(std::move(info)),
        userId_(std::move(userId)),
        enrolls_(voice == kOwner) {
    for (int take = 0; take < kTakes; ++take) takes_.push_back(Say(deployment, voice, take));
    Start();
  }
  ~RestlessHost() override { Stop(); }

  // Returns once its engine is gone and every reply is counted.
  void Live() {
    ReplaceEngine();
    std::jthread querying([this](const std::stop_token& stop) {
      while (!stop.stop_requested()) Query();
    });
    for (int round = 0; round < kRounds; ++round) {
      PostRequests(*Engine(), round);
      Engine()->Init(info_);
      Flood(*Engine());
      round % 2 == 0 ? Engine()->Release() : ReplaceEngine();
    }
    querying = {};
    SetEngine(nullptr);
    Stop();
  }

  // The replies to verifications that reached the scorer.
  const std::vector<Host::Verdict>& Verdicts() const { return verdicts_; }

 private:
  static constexpr int kRounds = 3;
  static constexpr int kTakes = 3;

  std::shared_ptr<ZunEngine> Engine() {
    const std::scoped_lock lock(mutex_);
    return engine_;
  }

  // The old engine is destroyed by whichever thread is the last to be done with it.
  void SetEngine(std::shared_ptr<ZunEngine> engine) {
    const std::scoped_lock lock(mutex_);
    engine_.swap(engine);
  }
  void ReplaceEngine() { SetEngine(std::shared_ptr<ZunEngine>(new ZunEngine(this, 1))); }

  // Posted, because UpdateConfig would wait five seconds for an engine that was just released.
  static void Configure(ZunEngine& engine) {
    engine.SendMsg({ENGINE_MSG_UPDATE_CONFIG, 0, 0,
                    R"({"EnrollNum": 3, "WakeupPhrase": "TuvoTuvo", "ZunTextPhrase": "any"})"});
  }

  void PostRequests(ZunEngine& engine, int round) const {
    Configure(engine);
    engine.StartVerification();
    for (const auto& take : takes_) {
      engine.WritePcm(take);
      engine.AutoLearn(round == 2 ? kRelearn : kLearn);
      engine.SetParameter(R"({"set_wakeup_finish_result": true, "set_sensibility": 1})");
      engine.SetParameter(R"({"proc_nnet_model": 1, "set_aec_flag": 0})");
    }
    engine.StopVerification();
    engine.DeleteUserInfo(R"({"delete_user_info": ["nobody"]})");
    if (!enrolls_ || round != 1) return;

    engine.SetParameter(R"({"set_reenroll_user_id": ")" + userId_ + R"("})");
    for (const auto& take : takes_) engine.Enroll(take);
    engine.CommitModel(userId_);
  }

  static void Flood(ZunEngine& engine) {
    for (uint32_t i = 0; i < 2 * kQueueCapacity; ++i)
      engine.SetParameter(R"({"set_sensibility": 2})");
  }

  void Query() {
    const auto engine = Engine();
    engine->HandleWakeupResult();
    for (const char* key : {"alg_type", "zun_maintenance_info", "autolearn_maintenance_info"}) {
      engine->GetParameter(key);
    }
    ZunEngine::GetDefaultVersion(info_.dataDir);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // Leaves the others some time.
  }

  bool HandleMsg(Reply& reply) override {
    if (reply.msgId == ENGINE_MSG_VERIFICATION_RESULT && !reply.text.empty()) {
      verdicts_.push_back({reply.firstArg != 0, ParseJson(reply.text)});
    }
    if (const auto engine = Engine(); engine && ++replies_ % 6 == 0) {
      engine->Release();
      engine->Init(info_);
    }
    return false;
  }

  const Zun::ZunInitInfo info_;
  const std::string userId_;
  const bool enrolls_;
  std::vector<std::vector<Buffer>> takes_;

  std::mutex mutex_;
  std::shared_ptr<ZunEngine> engine_;

  // The reply thread's.
  int replies_ = 0;
  std::vector<Host::Verdict> verdicts_;
};

// Runs `heal` however the scope is left: a stalled call goes on before the threads are joined.
template <typename Heal>
struct Healing {
  Heal heal;
  ~Healing() { heal(); }
};
template <typename Heal>
Healing(Heal) -> Healing<Heal>;

// Starts both engines on the data directory of the first.
void StartOnOneDirectory(DeployedHost& first, DeployedHost& second) {
  second.Info().dataDir = first.Info().dataDir;
  ASSERT_EQ(first.Start(), 0);
  ASSERT_EQ(second.Start(), 0);
}

using ThreadsTest = SimulatedDeviceTest<Deployment>;

TEST_P(ThreadsTest, EnginesOnOneDirectoryLoseNoEnrolmentAndLetNoImpostorIn) {
  DeployedHost host(GetParam(), kEveryThread);
  ASSERT_EQ(host.Start(), 0);
  const Reply enrolled = host.EnrollVoice(kOwner, "ann");
  ASSERT_EQ(enrolled.firstArg, 0);
  host.Shutdown();

  RestlessHost owner(GetParam(), host.Info(), kOwner, enrolled.text);
  RestlessHost ownerAgain(GetParam(), host.Info(), kOwner, enrolled.text);
  RestlessHost impostor(GetParam(), host.Info(), kImpostor, enrolled.text);
  {
    const std::jthread first(&RestlessHost::Live, &owner);
    const std::jthread second(&RestlessHost::Live, &ownerAgain);
    impostor.Live();
  }

  EXPECT_FALSE(impostor.Verdicts().empty());
  for (const Host::Verdict& verdict : impostor.Verdicts()) {
    EXPECT_EQ(Recognized(GetParam(), verdict), std::nullopt);
  }
  ASSERT_EQ(host.Start(), 0);
  EXPECT_EQ(host.Recognize(kOwner), enrolled.text);
  EXPECT_EQ(host.Recognize(kImpostor), std::nullopt);
}

// Two engines on one directory enrol two voices take by take, in turn: the one starts while the
// other is enrolling, and each commits while the other's takes wait. Each commit keeps the
// recordings of its own takes, all of them and no other.
TEST_P(ThreadsTest, EnginesEnrollingOnOneDirectoryEachKeepTheirOwnRecordings) {
  struct Enrolment {
    DeployedHost host;
    int voice;
    std::string id;
    std::vector<std::string> takes;  // The name of each recording.
  };
  // Recordings by their bytes.
  std::map<std::string, std::string> names;
  Enrolment first{DeployedHost(GetParam()), kOwner, "ann", {}};
  Enrolment second{DeployedHost(GetParam()), kNewOwner, "bob", {}};
  second.host.Info().dataDir = first.host.Info().dataDir;
  const int takes = static_cast<int>(first.host.Info().enrollNum);
  const auto enrol = [&](Enrolment& enrolment, int take) {
    std::vector<Buffer> said;
    for (const Buffer& utterance : Say(GetParam(), enrolment.voice, take)) {
      said.push_back(std::make_shared<Zun::ZunPcmBuffer>(*utterance));
      said.back()->isEnd = take + 1 == takes;
      const std::string name = "voice " + std::to_string(enrolment.voice) + " take " +
                               std::to_string(take) + " " + utterance->text;
      names[std::string(reinterpret_cast<const char*>(utterance->pcm.get()),
                        utterance->sampleCount * sizeof(int16_t))] = name;
      enrolment.takes.push_back(name);
    }
    enrolment.host.Engine().Enroll(said);
    EXPECT_EQ(enrolment.host.Await(ENGINE_MSG_ENROLL_RESULT).firstArg, 0) << enrolment.id;
  };
  const auto commit = [&](Enrolment& enrolment) {
    if (GetParam().naming == Deployment::kEngineNames) enrolment.host.Configure();
    const Reply committed = enrolment.host.Commit(enrolment.id);
    ASSERT_EQ(committed.firstArg, 0) << enrolment.id;
    if (GetParam().naming == Deployment::kEngineNames) enrolment.id = committed.text;
  };
  // The names of the recordings that the commit of `enrolment` keeps, in order.
  const auto committed = [&](const Enrolment& enrolment) {
    const std::string dir =
        first.host.Stored(GetParam().HasUsers() ? "enroll/pcm/" + enrolment.id : "enroll/pcm");
    std::vector<std::string> kept;
    for (const std::string& file : ListFiles(dir)) {
      const auto name = names.find(ReadFile(dir + "/" + file));
      kept.push_back(name == names.end() ? "unknown " + file : name->second);
    }
    std::ranges::sort(kept);
    return kept;
  };
  const auto sorted = [](std::vector<std::string> list) {
    std::ranges::sort(list);
    return list;
  };

  ASSERT_EQ(first.host.Start(), 0);
  first.host.BeginEnrollment();
  enrol(first, 0);
  ASSERT_EQ(second.host.Start(), 0);
  second.host.BeginEnrollment();
  for (int take = 0; take < takes; ++take) {
    if (take > 0) enrol(first, take);
    enrol(second, take);
  }
  commit(first);
  EXPECT_EQ(committed(first), sorted(first.takes));
  commit(second);
  EXPECT_EQ(committed(second), sorted(second.takes));
  if (GetParam().HasUsers()) {
    EXPECT_EQ(committed(first), sorted(first.takes));
  }
}

TEST_P(ThreadsTest, EnginesOnDifferentDirectoriesKeepTheirSpeakersApart) {
  DeployedHost anns(GetParam(), kEveryThread);
  // The trusted application has room for the models of one directory only.
  Deployment local = GetParam();
  local.inTa = false;
  DeployedHost bobs(local, kEveryThread);
  const auto live = [](DeployedHost& host, int voice, int otherVoice, const char* name) {
    ASSERT_EQ(host.Start(), 0);
    const Reply enrolled = host.EnrollVoice(voice, name);
    ASSERT_EQ(enrolled.firstArg, 0);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(host.Recognize(otherVoice), std::nullopt) << name;
      EXPECT_EQ(host.Recognize(voice, DeployedHost::kFreshTake + round), enrolled.text) << name;
      // The engine is destroyed in the middle of this.
      host.Engine().AutoLearn(kLearn);
      ASSERT_EQ(host.Start(), 0);
    }
  };
  const std::jthread other([&] { live(bobs, kImpostor, kOwner, "bob"); });
  live(anns, kOwner, kImpostor, "ann");
}

// The first engine still has the old speaker in memory, and is asked to learn from a wake-up.
TEST_P(ThreadsTest, AnEngineDoesNotBringBackTheSpeakerWhomAnotherReplaced) {
  if (!GetParam().Learns()) GTEST_SKIP();
  for (const bool alreadyLearning : {false, true}) {
    SCOPED_TRACE(alreadyLearning);
    DeployedHost first(GetParam(), kQuickLearning);
    DeployedHost second(GetParam(), kQuickLearning);
    second.Info().dataDir = first.Info().dataDir;
    ASSERT_EQ(first.Start(), 0);
    const std::string oldId = first.EnrollVoice(kOwner).text;
    ASSERT_EQ(second.Start(), 0);
    ASSERT_EQ(first.Recognize(kOwner), oldId);

    FaultyFileSystem disk(first.Stored("autolearn"));
    if (alreadyLearning) {
      disk.StallNextCreate();
      first.Engine().AutoLearn(kLearn);
      ASSERT_TRUE(disk.WaitUntilStalled());
    }
    Reply enrolled{static_cast<uint32_t>(ENGINE_MSG_COMMIT_MODEL_RESULT)};
    const auto replace = [&] {
      if (GetParam().HasUsers()) second.Delete({oldId});
      enrolled = second.EnrollVoice(kNewOwner);
    };
    if (alreadyLearning) {
      // The other engine's deletion and commit wait for the learning under way to end.
      const std::jthread replacing(replace);
      disk.Heal();
    } else {
      replace();
      first.Engine().AutoLearn(kLearn);
    }
    first.Await(ENGINE_MSG_AUTO_LEARN_RESULT);

    EXPECT_THAT(ListFiles(first.Stored("autolearn")), testing::IsEmpty());
    ASSERT_EQ(second.Start(), 0);
    EXPECT_EQ(second.Recognize(kOwner), std::nullopt);
    EXPECT_EQ(second.Recognize(kNewOwner), enrolled.text);
  }
}

// Another engine on the directory deletes a user while this one verifies the owner, whose
// re-enrolment it has just committed: where a verification hears both the phrase and free speech,
// the deletion is asked between the two, and waits for the verification. So does a third engine
// that starts on the directory meanwhile. The owner is accepted all the same, and from then on the
// deleted user is nobody, a newcomer is known by their own id, and a re-enrolment of the owner by
// the other engine counts here at once.
TEST_P(ThreadsTest, AVerificationFollowsTheUsersThatAnotherEngineChanges) {
  if (!GetParam().HasUsers()) GTEST_SKIP();
  DeployedHost first(GetParam());
  DeployedHost second(GetParam());
  ASSERT_NO_FATAL_FAILURE(StartOnOneDirectory(first, second));
  const std::string leaver = second.EnrollVoice(kNewOwner, "leaver").text;
  const std::string owner = first.EnrollVoice(kOwner, "ann").text;
  const auto takesAfterTheFirst = static_cast<int>(first.Info().enrollNum);
  ASSERT_EQ(first.ReEnrollVoice(kOwner, owner, takesAfterTheFirst).firstArg, 0);
  // A third engine only starts, on the same folder reached through a link.
  const TempDir links;
  DeployedHost third(GetParam());
  third.Info().dataDir = links / "data";
  std::filesystem::create_directory_symlink(first.Info().dataDir, third.Info().dataDir);

  // The network runs the same number of times for each utterance.
  const int runsBefore = npu_.Count(Sim::NpuCall::kRun);
  ASSERT_EQ(first.Recognize(kOwner), owner);
  const auto utterances = static_cast<int>(Say(GetParam(), kOwner, 0).size());
  const int runsPerUtterance = (npu_.Count(Sim::NpuCall::kRun) - runsBefore) / utterances;
  npu_.StallNth(Sim::NpuCall::kRun, utterances == 1 ? 1 : runsPerUtterance + 1);
  std::optional<std::string> recognized;
  {
    const std::jthread verifying([&] { recognized = first.Recognize(kOwner); });
    npu_.WaitUntilStalled();
    const std::jthread deleting([&] { EXPECT_EQ(second.Delete({leaver}).firstArg, 0); });
    const std::jthread starting([&] { EXPECT_EQ(third.Start(), 0); });
    npu_.Heal();
  }
  EXPECT_EQ(recognized, owner);
  EXPECT_EQ(first.Recognize(kNewOwner), std::nullopt);

  const std::string newcomer = second.EnrollVoice(kImpostor, "newcomer").text;
  EXPECT_EQ(first.Recognize(kImpostor), newcomer);
  EXPECT_EQ(first.Recognize(kNewOwner), std::nullopt);

  // The owner's voice has changed, and the other engine re-enrols them.
  ASSERT_EQ(second.ReEnrollVoice(kChangedOwner, owner).firstArg, 0);
  EXPECT_EQ(first.Recognize(kChangedOwner), owner);
  EXPECT_EQ(first.Recognize(kOwner), std::nullopt);
}

// This engine starts before the other has enrolled anybody, and from then on verifies whoever the
// other's latest commit or deletion has left enrolled.
TEST_P(ThreadsTest, AnEngineFollowsTheEnrolmentsThatAnotherEngineCommits) {
  DeployedHost first(GetParam());
  DeployedHost second(GetParam());
  ASSERT_NO_FATAL_FAILURE(StartOnOneDirectory(first, second));
  const std::string owner = second.EnrollVoice(kOwner, "ann").text;
  EXPECT_EQ(first.Recognize(kOwner), owner);
  EXPECT_EQ(first.Recognize(kNewOwner), std::nullopt);

  ASSERT_EQ(second.ReEnrollVoice(kNewOwner, owner).firstArg, 0);
  EXPECT_EQ(first.Recognize(kNewOwner), owner);
  EXPECT_EQ(first.Recognize(kOwner), std::nullopt);

  if (GetParam().HasUsers()) {
    ASSERT_EQ(second.Delete({owner}).firstArg, 0);
    EXPECT_EQ(first.Recognize(kNewOwner), std::nullopt);
  } else {
    ASSERT_EQ(second.ReEnrollVoice(kOwner).firstArg, 0);
    EXPECT_EQ(first.Recognize(kOwner), owner);
    EXPECT_EQ(first.Recognize(kNewOwner), std::nullopt);
  }
}

// While another engine writes in the directory, here stuck in the commit of a re-enrolment, a
// verification answers at once and accepts nobody, rather than wait for the write to end or score
// models that it is replacing. Once it has ended, the new voice is accepted.
TEST_P(ThreadsTest, AVerificationWhileAnotherEngineWritesAnswersAtOnce) {
  DeployedHost first(GetParam());
  DeployedHost second(GetParam());
  ASSERT_NO_FATAL_FAILURE(StartOnOneDirectory(first, second));
  const std::string owner = second.EnrollVoice(kOwner, "ann").text;
  ASSERT_EQ(first.Recognize(kOwner), owner);

  // The takes, and the commit stalled in its first save.
  second.BeginEnrollment(owner);
  second.SetParameter(R"({"set_reenroll": true})");
  for (int take = 0; take < static_cast<int>(second.Info().enrollNum); ++take) {
    second.Engine().Enroll(Say(GetParam(), kNewOwner, take));
    ASSERT_EQ(second.Await(ENGINE_MSG_ENROLL_RESULT).firstArg, 0);
  }
  FaultyFileSystem disk(second.Stored());
  GetParam().inTa ? tee_.Stall(Sim::TeeCall::kSave) : disk.StallNextCreate();
  Reply replaced{static_cast<uint32_t>(ENGINE_MSG_COMMIT_MODEL_RESULT)};
  {
    const std::jthread replacing([&] {
      if (GetParam().naming == Deployment::kEngineNames) second.Configure();
      replaced = second.Commit(owner);
    });
    const Healing healing{[&] {
      tee_.Heal();
      disk.Heal();
    }};
    if (GetParam().inTa) {
      tee_.WaitUntilStalled();
    } else {
      ASSERT_TRUE(disk.WaitUntilStalled());
    }
    EXPECT_EQ(first.Recognize(kOwner), std::nullopt);
    EXPECT_EQ(first.Recognize(kNewOwner), std::nullopt);
  }
  ASSERT_EQ(replaced.firstArg, 0);
  EXPECT_EQ(first.Recognize(kNewOwner), owner);
  EXPECT_EQ(first.Recognize(kOwner), std::nullopt);
}

// Verifications of two engines on one directory do not keep each other waiting: one goes through
// while the other is stuck in the network, and both accept the owner. The one that goes through
// is behind the other's enrolment, and loads it meanwhile.
TEST_P(ThreadsTest, EnginesOnOneDirectoryVerifyAtOnce) {
  if (GetParam().scorer.name == kGmmScorer.name) GTEST_SKIP() << "runs no network";
  DeployedHost first(GetParam());
  DeployedHost second(GetParam());
  ASSERT_NO_FATAL_FAILURE(StartOnOneDirectory(first, second));
  const std::string owner = second.EnrollVoice(kOwner, "ann").text;

  npu_.StallNth(Sim::NpuCall::kRun, 1);
  std::optional<std::string> recognized;
  {
    const std::jthread verifying([&] { recognized = second.Recognize(kOwner); });
    npu_.WaitUntilStalled();
    const Healing healing{[&] { npu_.Heal(); }};
    EXPECT_EQ(first.Recognize(kOwner), owner);
  }
  EXPECT_EQ(recognized, owner);
}

// An engine goes on verifying while it learns: what its learning writes is its own. Another engine
// on the directory accepts nobody meanwhile, as while any other write of the first.
TEST_P(ThreadsTest, AnEngineVerifiesWhileItLearns) {
  if (!GetParam().Learns()) GTEST_SKIP();
  DeployedHost first(GetParam(), kQuickLearning);
  DeployedHost second(GetParam(), kQuickLearning);
  ASSERT_NO_FATAL_FAILURE(StartOnOneDirectory(first, second));
  const std::string owner = first.EnrollVoice(kOwner).text;
  ASSERT_EQ(first.Recognize(kOwner), owner);
  {
    FaultyFileSystem disk(first.Stored("autolearn"));
    disk.StallNextCreate();
    first.Engine().AutoLearn(kLearn);
    ASSERT_TRUE(disk.WaitUntilStalled());
    const Healing healing{[&] { disk.Heal(); }};
    EXPECT_EQ(first.Recognize(kOwner), owner);
    EXPECT_EQ(second.Recognize(kOwner), std::nullopt);
  }
  first.Await(ENGINE_MSG_AUTO_LEARN_RESULT);
  EXPECT_EQ(second.Recognize(kOwner), owner);
  EXPECT_EQ(first.Recognize(kOwner), owner);
}

INSTANTIATE_TEST_SUITE_P(, ThreadsTest, testing::ValuesIn(kDeployments),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace Tonmerk::Testing
