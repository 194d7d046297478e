// Whoever shares the data directory's group can put a symbolic link where the engine keeps a folder
// or a file. Planted at each such name in turn, a link to a folder elsewhere, or to a file there,
// must lead no work of the engine out of its directory: the target stays as it was, and the engine
// goes on as if the folder or file were missing.
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/deployment.h"
#include "support/key_store_listener.h"

namespace Tonmerk::Testing {
namespace {

namespace fs = std::filesystem;

constexpr int kOwner = 2;
constexpr int kNewcomer = 3;
constexpr char kLearnRequest[] = R"({"set_is_high_pcm_confidence": true})";
constexpr char kMarked[] = "not the engine's";

// A build for an emulator plants every third link: each costs it many times as much as natively.
#ifndef ZUN_LINKS_STRIDE
#define ZUN_LINKS_STRIDE 1
#endif
constexpr int kStride = ZUN_LINKS_STRIDE;

struct Name {
  std::string path;  // Below zun/.
  bool isFolder;
};

// Names that exist only while a change is under way, and so are not in a settled directory.
const Name kWorkInProgress[] = {
    {"enroll/tmp/swap", true},
    {"enroll/recordings_in_doubt", true},
    {"enroll/speaker_change", false},
    {"enroll/models_staged", false},
    {"enroll/ghmm/next_model.pb", false},
    {"enroll/ivector/next_model.pb", false},
};

// A recording's or a template's name, or a backup's: the engine makes a new one each time.
bool IsStamped(const fs::path& relative) {
  static const std::regex kStamp(R"(\d{15,}(\.pcm|\.pb)?)");
  for (const fs::path& part : relative) {
    if (std::regex_match(part.string(), kStamp)) return true;
  }
  return false;
}

// zun/ itself and every folder and file of a fixed name below it, in a settled data directory.
std::vector<Name> NamesIn(const std::string& zunDir) {
  std::vector<Name> names = {{"", true}};
  for (const auto& entry : fs::recursive_directory_iterator(zunDir)) {
    const fs::path relative = fs::relative(entry.path(), zunDir);
    if (!IsStamped(relative)) names.push_back({relative.string(), entry.is_directory()});
  }
  for (const Name& name : kWorkInProgress) {
    if (!fs::exists(fs::path(zunDir) / name.path)) names.push_back(name);
  }
  return names;
}

// Everything below a folder, with the content of each file.
using Tree = std::map<std::string, std::string>;

Tree Snapshot(const std::string& dir) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string relative = fs::relative(entry.path(), dir).string();
    tree[relative] = entry.is_directory() ? "/" : ReadFile(entry.path().string());
  }
  return tree;
}

class LinksTest : public testing::TestWithParam<Deployment> {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_.Start(), 0);
    const Reply owner = host_.EnrollVoice(kOwner, "ann");
    ASSERT_EQ(owner.firstArg, 0);
    ownerId_ = owner.text;
    // Learned models and backups, for a re-learning to rebuild from. The GMM learner keeps its
    // first utterance to test what it learns from the next.
    for (int take = 0; take < 2; ++take) {
      ASSERT_EQ(host_.Recognize(kOwner, DeployedHost::kFreshTake + 1 + take), ownerId_);
      ASSERT_EQ(host_.Learn(kLearnRequest), 0);
    }
    host_.Shutdown();
    fs::copy(DataDir(), saved_.Path(), fs::copy_options::recursive);
  }

  // Folders elsewhere: one for a link to point at, and one with a file for a link to point at.
  void Mark() {
    for (const TempDir* dir : {&outside_, &outsideFile_}) {
      for (const auto& entry : fs::directory_iterator(dir->Path())) fs::remove_all(entry.path());
    }
    WriteFile(outside_ / "a.pcm", kMarked);
    WriteFile(outside_ / "b/enroll_model.pb", kMarked);
    WriteFile(outsideFile_ / "marked.pb", kMarked);
  }

  std::string DataDir() { return host_.Info().dataDir; }
  std::pair<Tree, Tree> Outside() const {
    return {Snapshot(outside_.Path()), Snapshot(outsideFile_.Path())};
  }
  bool HasUsers() const { return GetParam().HasUsers(); }

  // Puts the data directory back as SetUp left it, with a link at `name` below zun/, or with
  // nothing there when `target` is empty.
  void Plant(const std::string& name, const std::string& target) {
    host_.Shutdown();
    fs::remove_all(DataDir());
    fs::copy(saved_.Path(), DataDir(), fs::copy_options::recursive);
    fs::path at = fs::path(DataDir()) / "zun";
    if (!name.empty()) at /= name;
    fs::remove_all(at);
    fs::create_directories(at.parent_path());
    if (!target.empty()) fs::create_symlink(target, at);
  }

  // The work that may meet a link at `name`: learning for what learning keeps, enrolment for what
  // enrolment keeps, and both for the rest. Then a new enrolment, which must succeed, and for users
  // a deletion. Failures are the engine's to answer; what counts is where it wrote, and that it
  // works afterwards.
  void DoWorkThatMeets(const std::string& name) {
    if (host_.Start() != 0) {
      // Some scorers refuse to start without a model that they were told of. A link must not change
      // that, either way.
      Plant(name, "");
      EXPECT_NE(host_.Start(), 0) << "only the link stops the engine";
      return;
    }
    if (!name.starts_with("enroll")) {
      host_.Recognize(kOwner);
      host_.Learn(kLearnRequest);
      host_.Recognize(kOwner);
      host_.ReLearn();
    }
    if (!name.starts_with("autolearn")) {
      ExpectCommitted(host_.ReEnrollVoice(kOwner, HasUsers() ? ownerId_ : "", 3), kOwner);
    }
    const Reply newcomer = host_.EnrollVoice(kNewcomer, "cy");
    EXPECT_EQ(newcomer.firstArg, 0);
    ExpectCommitted(newcomer, kNewcomer);
    if (HasUsers()) {
      host_.Delete({ownerId_});
      EXPECT_EQ(host_.Recognize(kNewcomer), newcomerId_);
    }
  }

  // A commit that answers 0 has its recordings in place, and its speaker is known.
  void ExpectCommitted(const Reply& reply, int voice) {
    if (reply.firstArg != 0) return;
    const std::string id = reply.text;
    const std::string dir = host_.Stored("enroll/pcm/") + (HasUsers() ? id : "");
    EXPECT_FALSE(fs::is_symlink(dir)) << dir;
    EXPECT_EQ(ListFiles(dir).size(), host_.Info().enrollNum * Say(GetParam(), voice, 0).size());
    EXPECT_EQ(host_.Recognize(voice), id);
    if (voice == kNewcomer) newcomerId_ = id;
  }

  const TempDir outside_;
  const TempDir outsideFile_;
  const ScopedKeyStore keyStore_;
  DeployedHost host_{
      GetParam(),
      {{"EngineConfig.EnablePcmEncrypt", "true"}, kQuickLearning[0], kQuickLearning[1]}};
  const TempDir saved_;
  std::string ownerId_;
  std::string newcomerId_;
};

TEST_P(LinksTest, NoWorkReachesThroughALinkAndTheEngineGoesOn) {
  Mark();
  const auto marked = Outside();
  int placements = 0;
  int seen = 0;
  for (const auto& [name, isFolder] : NamesIn(host_.Stored())) {
    std::vector<std::string> targets = {outside_.Path()};
    if (!isFolder) targets.push_back(outsideFile_ / "marked.pb");
    for (const std::string& target : targets) {
      if (seen++ % kStride != 0) continue;
      SCOPED_TRACE(std::string("a link at zun/").append(name).append(" to ").append(target));
      Mark();
      Plant(name, target);
      DoWorkThatMeets(name);
      EXPECT_EQ(Outside(), marked);
      ++placements;
    }
  }
  RecordProperty("placements", placements);
}

std::vector<Deployment> LocalDeployments() {
  std::vector<Deployment> local;
  for (const Deployment& deployment : kDeployments) {
    if (!deployment.inTa) local.push_back(deployment);
  }
  return local;
}

INSTANTIATE_TEST_SUITE_P(, LinksTest, testing::ValuesIn(LocalDeployments()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace Tonmerk::Testing
