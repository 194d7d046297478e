// Two processes on one data directory: the second is refused at Init and touches nothing, and the
// first keeps all it was told it kept. Once the first has gone, however it went, the next may
// start.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "device/npu/npu_control.h"
#include "support/deployment.h"
#include "zun/error_code.h"

namespace Tonmerk::Testing {
namespace {

#if defined(__SANITIZE_THREAD__)
#define ZUN_UNDER_THREAD_SANITIZER
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZUN_UNDER_THREAD_SANITIZER
#endif
#endif
// Why a child of a process that has threads cannot start threads of its own here, if it cannot.
#if defined(ZUN_UNDER_EMULATOR)
constexpr const char* kNoThreadsAfterFork = "the emulator";
#elif defined(ZUN_UNDER_THREAD_SANITIZER)
constexpr const char* kNoThreadsAfterFork = "ThreadSanitizer";
#else
constexpr const char* kNoThreadsAfterFork = nullptr;
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ZUN_UNDER_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUN_UNDER_ADDRESS_SANITIZER
#endif
#endif
// Why a child of a process that has threads cannot allocate here, if it cannot: this sanitizer's
// allocator has no fork handler, so a lock that one of the parent's threads held at the fork stays
// held in the child for good.
#if defined(ZUN_UNDER_ADDRESS_SANITIZER)
constexpr const char* kNoAllocationAfterFork = "AddressSanitizer";
#else
constexpr const char* kNoAllocationAfterFork = nullptr;
#endif

namespace fs = std::filesystem;

constexpr int kOwner = 2;
constexpr int kSecond = 4;

// Each folder and file below `dir`, with what a file holds.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    found[entry.path()] = entry.is_regular_file() ? ReadFile(entry.path()) : "folder";
  }
  return found;
}

// A channel through which one process waits for a byte from another, or for that one to end. A
// byte given to a process that has ended is lost, and said so, rather than ending the giver with
// SIGPIPE before its test could tell how the other ended.
class Signal {
 public:
  Signal() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  ~Signal() {
    CloseEnd(0);
    CloseEnd(1);
  }
  void Give() {
    CloseEnd(0);
    EXPECT_EQ(send(fds_[1], "x", 1, MSG_NOSIGNAL), 1);
  }
  // False when the giver ended without giving.
  bool Await() {
    CloseEnd(1);
    char byte = 0;
    return read(fds_[0], &byte, 1) == 1;
  }

 private:
  void CloseEnd(int end) {
    if (fds_[end] >= 0) close(fds_[end]);
    fds_[end] = -1;
  }

  int fds_[2] = {-1, -1};
};

// Runs `work` in a new process, which ends with what it answers, or 9 for an exception: the test
// goes on only in this one.
template <typename Work>
pid_t Fork(Work work) {
  const pid_t child = fork();
  if (child != 0) return child;
  try {
    _exit(work());
  } catch (...) {
    _exit(9);
  }
}

// The same for a child as fork() makes it before its fork handlers have run, which they never do
// here: it keeps its copy of all that its parent had open.
template <typename Work>
pid_t ForkWithoutHandlers(Work work) {
  const auto child = static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
  if (child != 0) return child;
  _exit(work());
}

int Await(pid_t child) {
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  return status;
}

struct Case {
  Deployment deployment;
  bool killed;  // Whether the first process is killed rather than left to end.
};

std::string Name(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.deployment.name) + (info.param.killed ? "_Killed" : "_Ends");
}

class ProcessesTest : public testing::TestWithParam<Case> {
 protected:
  // Each process makes its own engine and threads.
  void SetUp() override { host_.Shutdown(); }

  const Deployment& D() const { return GetParam().deployment; }

  // Enrols the owner, and the second user where there are several, in a process of its own that
  // then waits to be told to end.
  pid_t StartFirst() {
    return Fork([this] {
      if (host_.Start() != 0) return 2;
      if (host_.EnrollVoice(kOwner, "ann").firstArg != 0) return 3;
      if (D().HasUsers() && host_.EnrollVoice(kSecond, "bob").firstArg != 0) return 4;
      enrolled_.Give();
      end_.Await();
      return 0;
    });
  }

  Sim::NpuControl npu_;
  DeployedHost host_{D()};
  Signal enrolled_;
  Signal end_;
};

TEST_P(ProcessesTest, OneProcessAtATimeHasTheDataDirectory) {
  const pid_t first = StartFirst();
  ASSERT_TRUE(enrolled_.Await()) << Await(first);
  const auto before = Snapshot(host_.Info().dataDir);

  const int refused =
      Await(Fork([this] { return host_.Start() == ERROR_CODE_WRONG_STATE ? 0 : 1; }));
  EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 0) << refused;
  EXPECT_EQ(Snapshot(host_.Info().dataDir), before);

  if (GetParam().killed) {
    kill(first, SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(Await(first)));
  } else {
    end_.Give();
    const int ended = Await(first);
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended;
  }

  // The r-vector scorer names its users itself: each voice is still known, as someone else.
  ASSERT_EQ(host_.Start(), 0);
  const std::optional<std::string> owner = host_.Recognize(kOwner);
  EXPECT_TRUE(owner.has_value());
  if (D().HasUsers()) {
    const std::optional<std::string> second = host_.Recognize(kSecond);
    EXPECT_TRUE(second.has_value());
    EXPECT_NE(owner, second);
  }
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const Deployment& d : kDeployments) {
    if (d.inTa || d.scorer.name == kGmmScorer.name || d.scorer.name == kXvectorPldaScorer.name) {
      continue;
    }
    for (const bool killed : {false, true}) cases.push_back({d, killed});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(, ProcessesTest, testing::ValuesIn(AllCases()), Name);

// The data directory as a process reaches it through another path than a link, from a process
// forked from the holder, or where it may only be read. Mounts are made in a process of their own.
class ReachTest : public testing::Test {
 protected:
  // Where the data directory is reached at Other() too: all of it, all of it read only, or only
  // its folder "zun" (in a directory of its own), writable below one that is read only or not.
  enum class Mounted { kWritable, kReadOnly, kReadOnlyAboveZun, kZunOnly };
  static constexpr int kCannotMount = 77;

  void SetUp() override { host_.Shutdown(); }

  // Runs `work` in a process in which the data directory is also at Other(), and ends this test
  // with what it answers: 0 when all held.
  void RunMounted(Mounted how, const std::function<bool()>& work) {
    const int status = Await(Fork([&] {
      const bool readOnly = how == Mounted::kReadOnly || how == Mounted::kReadOnlyAboveZun;
      const bool whole = how != Mounted::kZunOnly;
      const bool zun = how == Mounted::kReadOnlyAboveZun || how == Mounted::kZunOnly;
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          (whole && !Mount(Data(), Other(), readOnly)) ||
          (!whole && !fs::create_directory(Other() + "zun")) ||
          (zun && !Mount(Data() + "zun", Other() + "zun", false))) {
        return kCannotMount;
      }
      return work() ? 0 : 1;
    }));
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << "cannot mount";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  static bool Mount(const std::string& from, const std::string& to, bool readOnly) {
    return mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           (!readOnly ||
            mount(nullptr, to.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0);
  }

  // A speaker enrolled, in a process that has ended.
  void Enrol() {
    const int status = Await(Fork([this] {
      return host_.Start() == 0 && host_.EnrollVoice(kOwner, "ann").firstArg == 0 ? 0 : 1;
    }));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  std::unique_ptr<DeployedHost> HostAt(const std::string& dir) {
    auto host = std::make_unique<DeployedHost>(kMultiSpeaker);
    host->Info() = host_.Info();
    host->Info().dataDir = dir;
    return host;
  }

  std::string Data() { return host_.Info().dataDir + "/"; }
  std::string Other() const { return mount_.Path() + "/"; }

  static constexpr const Deployment& kMultiSpeaker = kDeployments[8];
  Sim::NpuControl npu_;
  DeployedHost host_{kMultiSpeaker};
  const TempDir mount_;
};

TEST_F(ReachTest, AProcessForkedFromTheHolderIsAnotherProcess) {
  if (kNoThreadsAfterFork != nullptr) {
    GTEST_SKIP() << kNoThreadsAfterFork
                 << " starts no thread in a child of a process that has threads";
  }
  if (kNoAllocationAfterFork != nullptr) {
    GTEST_SKIP() << kNoAllocationAfterFork
                 << " may leave its allocator locked in a child of a process that has threads";
  }
  ASSERT_EQ(host_.Start(), 0);
  const auto before = Snapshot(Data());
  const int refused =
      Await(Fork([this] { return HostAt(Data())->Start() == ERROR_CODE_WRONG_STATE ? 0 : 1; }));
  EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 0) << refused;
  EXPECT_EQ(Snapshot(Data()), before);
}

// A host that forks a helper without exec while its engine runs, with a thread for the network.
// The child holds none of the parent's locks, and none of its threads: it may only let go of the
// engine, and the parent goes on as though it had not forked.
TEST_F(ReachTest, AChildForkedFromTheHolderHoldsNothingAndLetsGoOfTheEngine) {
  if (kNoAllocationAfterFork != nullptr) {
    GTEST_SKIP() << kNoAllocationAfterFork
                 << " may leave its allocator locked in a child of a process that has threads";
  }
  DeployedHost parent(kDeployments[4], {{"ModelConfig.Xvector[0].NpuComputeAsyn", "true"}});
  ASSERT_EQ(parent.Start(), 0);
  ASSERT_EQ(parent.EnrollVoice(kOwner).firstArg, 0);
  ASSERT_TRUE(parent.Recognize(kOwner).has_value());

  Signal restarted;
  const pid_t child = Fork([&] {
    if (!restarted.Await()) return 1;
    parent.Shutdown();
    return 0;
  });
  parent.Engine().Release();
  EXPECT_EQ(parent.Init(), 0);
  EXPECT_TRUE(parent.Recognize(kOwner).has_value());
  restarted.Give();
  const int ended = Await(child);
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended;
}

// A child may run long after its parent went on.
TEST_F(ReachTest, TheParentLetsGoOfTheFolderWhileAChildStillHasItOpen) {
  DeployedHost parent(kDeployments[4]);
  ASSERT_EQ(parent.Start(), 0);
  Signal end;
  const pid_t child = ForkWithoutHandlers([&] { return end.Await() ? 0 : 1; });
  parent.Engine().Release();
  EXPECT_EQ(parent.Init(), 0);
  end.Give();
  const int ended = Await(child);
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended;
}

TEST_F(ReachTest, EnginesOfOneProcessShareTheFolderWhateverItsPath) {
  RunMounted(Mounted::kWritable, [this] {
    const auto first = HostAt(Data());
    const auto second = HostAt(Other());
    return first->Start() == 0 && second->Start() == 0;
  });
}

TEST_F(ReachTest, AFolderThatCanOnlyBeReadServes) {
  Enrol();
  RunMounted(Mounted::kReadOnly, [this] {
    const auto reader = HostAt(Other());
    return reader->Start() == 0 && reader->Recognize(kOwner) == "ann";
  });
}

// What is written is locked, and not the directory above it, which may be only one way to it.
TEST_F(ReachTest, OneProcessAtATimeHasTheFolderThatItWritesIn) {
  Enrol();
  RunMounted(Mounted::kZunOnly, [this] {
    Signal started;
    Signal end;
    const pid_t holder = Fork([&] {
      const auto holding = HostAt(Other());
      const bool held = holding->Start() == 0 && holding->Recognize(kOwner) == "ann";
      started.Give();
      end.Await();
      return held ? 0 : 1;
    });
    if (!started.Await()) return false;
    const auto second = HostAt(Data());
    const bool refused = second->Start() == ERROR_CODE_WRONG_STATE;
    end.Give();
    const int status = Await(holder);
    return refused && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  });
}

TEST_F(ReachTest, OneProcessAtATimeHasAFolderThatCannotBeWrittenAboveOneThatCan) {
  Enrol();
  RunMounted(Mounted::kReadOnlyAboveZun, [this] {
    Signal started;
    Signal end;
    const pid_t holder = Fork([&] {
      const auto holding = HostAt(Other());
      const bool held = holding->Start() == 0;
      started.Give();
      end.Await();
      return held ? 0 : 1;
    });
    if (!started.Await()) return false;
    const auto second = HostAt(Other());
    const bool refused = second->Start() == ERROR_CODE_WRONG_STATE;
    end.Give();
    const int status = Await(holder);
    return refused && WIFEXITED(status) && WEXITSTATUS(status) == 0 && second->Init() == 0;
  });
}

}  // namespace
}  // namespace Tonmerk::Testing
