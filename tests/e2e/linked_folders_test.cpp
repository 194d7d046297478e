// A host may well reach its own folders through symbolic links, as shared storage often is: the
// data directory itself, a folder above it, and the model directory. Only a link inside the data
// directory is the engine's concern; these must work as plain folders do.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "device/tee/tee_control.h"
#include "support/deployment.h"
#include "support/key_store_listener.h"

namespace Tonmerk::Testing {
namespace {

namespace fs = std::filesystem;

constexpr int kOwner = 2;
constexpr int kNewcomer = 3;

class LinkedFoldersTest : public testing::TestWithParam<Deployment> {
 protected:
  // Gives the engine `path` by way of a link to the folder above it, or to the folder itself.
  std::string ThroughLink(const std::string& path, bool linkAbove) {
    const fs::path real(path);
    const fs::path link = links_ / std::to_string(++count_);
    fs::create_directory_symlink(linkAbove ? real.parent_path() : real, link);
    return (linkAbove ? link / real.filename() : link).string();
  }

  void EnrolVerifyAndLearn(bool linkAbove) {
    const std::string realData = host_.Info().dataDir;
    const std::string link = ThroughLink(realData, linkAbove);
    host_.Info().dataDir = link + "/";
    host_.Info().modelDir = ThroughLink(host_.Info().modelDir, linkAbove);

    ASSERT_EQ(host_.Start(), 0);
    const Reply owner = host_.EnrollVoice(kOwner, "ann");
    ASSERT_EQ(owner.firstArg, 0);
    EXPECT_EQ(host_.Recognize(kOwner), owner.text);
    EXPECT_EQ(host_.Learn(R"({"set_is_high_pcm_confidence": true})"), 0);
    EXPECT_EQ(host_.Recognize(kOwner, DeployedHost::kFreshTake + 1), owner.text);
    if (GetParam().Learns()) {
      EXPECT_EQ(host_.ReLearn(), 0);
    }
    const Reply newcomer = host_.EnrollVoice(kNewcomer, "cy");
    ASSERT_EQ(newcomer.firstArg, 0);
    EXPECT_EQ(host_.Recognize(kNewcomer), newcomer.text);
    host_.Shutdown();

    // All was kept in the real folder, and each link is still a link.
    EXPECT_FALSE(ListFiles(realData + "/zun/enroll").empty());
    for (int i = 1; i <= count_; ++i) EXPECT_TRUE(fs::is_symlink(links_ / std::to_string(i)));
  }

  const TempDir links_;
  const TempDir trustedStorage_;
  const Sim::TeeControl tee_{trustedStorage_.Path()};
  int count_ = 0;
  const ScopedKeyStore keyStore_;
  DeployedHost host_{
      GetParam(),
      {{"EngineConfig.EnablePcmEncrypt", "true"}, kQuickLearning[0], kQuickLearning[1]}};
};

TEST_P(LinkedFoldersTest, WorkWithALinkAboveEachFolder) { EnrolVerifyAndLearn(true); }

TEST_P(LinkedFoldersTest, WorkWithALinkAtEachFolder) { EnrolVerifyAndLearn(false); }

INSTANTIATE_TEST_SUITE_P(, LinkedFoldersTest, testing::ValuesIn(kDeployments),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace Tonmerk::Testing
