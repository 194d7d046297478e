// A device may be updated to another scorer and keep its data directory. The first enrolment with
// the new scorer then replaces the speaker for every scorer: none of them accepts the speaker
// before, whichever comes next.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "device/tee/tee_control.h"
#include "support/deployment.h"
#include "support/faulty_file_system.h"

namespace Tonmerk::Testing {
namespace {

constexpr int kFirst = 2;
constexpr int kSecond = 4;

const Deployment& Find(const std::string& name) {
  for (const Deployment& deployment : kDeployments) {
    if (deployment.name == name) return deployment;
  }
  throw std::invalid_argument(name);
}

struct Change {
  const char* before;  // The deployment that enrols the first speaker.
  const char* after;   // The one that enrols the second, in the same data directory.
};

class ScorerChangeTest : public testing::TestWithParam<std::tuple<Change, bool>> {
 protected:
  const Deployment& Of(const char* scorer) const {
    return Find(std::string(scorer) + (std::get<1>(GetParam()) ? "InTa" : "Local"));
  }

  // An engine of the deployment, on the one data directory.
  std::unique_ptr<DeployedHost> Open(const char* scorer) {
    auto host = std::make_unique<DeployedHost>(Of(scorer));
    host->Info().dataDir = data_.Path();
    EXPECT_EQ(host->Start(), 0);
    return host;
  }

  const TempDir data_;
  const TempDir secureStorage_;
  Sim::TeeControl tee_{secureStorage_.Path()};
};

TEST_P(ScorerChangeTest, AFirstEnrolmentReplacesTheSpeakerForEveryScorer) {
  const Change change = std::get<0>(GetParam());
  {
    const auto host = Open(change.before);
    ASSERT_EQ(host->EnrollVoice(kFirst).firstArg, 0);
    ASSERT_TRUE(host->Recognize(kFirst));
  }
  {
    const auto host = Open(change.after);
    ASSERT_EQ(host->EnrollVoice(kSecond).firstArg, 0);
    EXPECT_EQ(host->Recognize(kFirst), std::nullopt);
  }
  for (const char* scorer : {"Gmm", "Xvector", "Fused"}) {
    SCOPED_TRACE(scorer);
    EXPECT_EQ(Open(scorer)->Recognize(kFirst), std::nullopt);
  }
}

const Change kChanges[] = {
    {"Fused", "Gmm"},   {"Fused", "Xvector"}, {"Gmm", "Xvector"},
    {"Xvector", "Gmm"}, {"Gmm", "Fused"},     {"Xvector", "Fused"},
};

std::string Name(const testing::TestParamInfo<std::tuple<Change, bool>>& info) {
  const Change& change = std::get<0>(info.param);
  return std::string(change.before) + "Then" + change.after +
         (std::get<1>(info.param) ? "InTa" : "Local");
}

INSTANTIATE_TEST_SUITE_P(, ScorerChangeTest,
                         testing::Combine(testing::ValuesIn(kChanges), testing::Bool()), Name);

// The fused scorer's commit that died with its new pair stored and not yet in place leaves that
// pair for its next start to put in place. A first enrolment of the GMM or the x-vector in between
// replaces the speaker, and the fused scorer then accepts neither voice before it.
class StagedPairTest : public testing::TestWithParam<std::tuple<const char*, bool>> {
 protected:
  const Deployment& Of(const char* scorer) const {
    return Find(std::string(scorer) + (std::get<1>(GetParam()) ? "InTa" : "Local"));
  }

  std::unique_ptr<DeployedHost> Open(const char* scorer) {
    auto host = std::make_unique<DeployedHost>(Of(scorer));
    host->Info().dataDir = root_ / "data";
    EXPECT_EQ(host->Start(), 0);
    return host;
  }

  // Puts everything back as `saved_` has it, and has a fused commit of `voice` die at its `n`th
  // rename or removal. True when the pair it stored is then waiting.
  bool CrashFusedCommitAt(int voice, int n) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(root_.Path())) fs::remove_all(entry.path());
    fs::copy(saved_.Path(), root_.Path(), fs::copy_options::recursive);
    tee_.Restart();
    const pid_t child = fork();
    if (child == 0) {
      const auto host = Open("Fused");
      FaultyFileSystem disk(root_.Path());
      disk.KillAtNth(FaultyFileSystem::kRename | FaultyFileSystem::kUnlink, n);
      _exit(host->EnrollVoice(voice).firstArg == 0 ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the commit ended before its pair was in place";
    tee_.Restart();
    return fs::exists(root_ / "data/zun/enroll/models_staged");
  }

  const TempDir root_;
  const TempDir saved_;
  Sim::TeeControl tee_{root_ / "secure"};
};

TEST_P(StagedPairTest, AFirstEnrolmentOfAnotherScorerDropsAWaitingPair) {
  namespace fs = std::filesystem;
  fs::create_directory(root_ / "data");
  ASSERT_EQ(Open("Fused")->EnrollVoice(kFirst).firstArg, 0);
  fs::copy(root_.Path(), saved_.Path(), fs::copy_options::recursive);
  constexpr int kStaged = 3;
  int n = 1;
  while (!CrashFusedCommitAt(kStaged, n)) {
    ASSERT_FALSE(HasFailure());
    ++n;
  }
  {
    const auto host = Open(std::get<0>(GetParam()));
    ASSERT_EQ(host->EnrollVoice(kSecond).firstArg, 0);
    EXPECT_TRUE(host->Recognize(kSecond));
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto fused = Open("Fused");
    EXPECT_EQ(fused->Recognize(kStaged), std::nullopt);
    EXPECT_EQ(fused->Recognize(kFirst), std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(, StagedPairTest,
                         testing::Combine(testing::Values("Gmm", "Xvector"), testing::Bool()),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param)) +
                                  (std::get<1>(param.param) ? "InTa" : "Local");
                         });

}  // namespace
}  // namespace Tonmerk::Testing
