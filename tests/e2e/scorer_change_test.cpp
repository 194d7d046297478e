// A device may be updated to another scorer and keep its data directory. The first enrolment with
// the new scorer then replaces the speaker for every scorer: none of them accepts the speaker
// before, whichever comes next.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "device/tee/tee_control.h"
#include "support/deployment.h"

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

}  // namespace
}  // namespace Tonmerk::Testing
