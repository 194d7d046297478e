// The JSON documents of a data directory, damaged as a host meets them. A document that lists whose
// models are whose fails Init while it is damaged, and is never written then: read as empty, the
// next commit would forget everyone it lists. The history only holds figures and states; a damaged
// one is set aside and the engine goes on. An empty document is what the engine writes for nobody.
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>

#include "device/tee/tee_control.h"
#include "support/rvector_host.h"

namespace Tonmerk::Testing {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr int kOwner = 2;
constexpr char kSpeaker[] = "ann";
constexpr char kRegistry[] = "zun_models_info.json";
constexpr char kHistory[] = "zun_history_info.dat";

// Any scorer, with the r-vector host's phrase directory.
class AnyHost : public RvectorHost {
 public:
  AnyHost(Scorer scorer, const ConfigOverrides& config) : RvectorHost(scorer, config) {}
};

struct Document {
  const char* name;
  Scorer scorer;
  const char* file;
  bool listsUsers;  // Otherwise it is the history.
  std::function<int32_t(AnyHost&)> start;
  std::function<bool(AnyHost&)> enrol;
  std::function<bool(AnyHost&)> knowsTheOwner;
};

int32_t Restart(AnyHost& host) { return host.Restart(); }
bool EnrolOwner(AnyHost& host) { return host.EnrollSpeaker(kOwner).firstArg == 0; }
bool AcceptsOwner(AnyHost& host) { return host.Verify(Utterance(kOwner, 5)).accepted; }

const Document kDocuments[] = {
    {"RvectorRegistry", kRvectorScorer, kRegistry, true, [](AnyHost& host) { return host.Start(); },
     [](AnyHost& host) { return host.EnrollUser(kOwner).firstArg == 0; },
     [](AnyHost& host) { return !host.Identify(kOwner).empty(); }},
    {"SpeakerDocument", kMultiSpeakerScorer, kRegistry, true, Restart,
     [](AnyHost& host) { return host.EnrollSpeaker(kOwner, kSpeaker).firstArg == 0; },
     [](AnyHost& host) { return host.Verify(Utterance(kOwner, 5)).details.isMember(kSpeaker); }},
    {"GmmHistory", kGmmScorer, kHistory, false, Restart, EnrolOwner, AcceptsOwner},
    {"XvectorHistory", kXvectorPldaScorer, kHistory, false, Restart, EnrolOwner, AcceptsOwner},
    {"FusedHistory", kFusedScorer, kHistory, false, Restart, EnrolOwner, AcceptsOwner},
};

struct Damage {
  const char* name;
  std::function<std::string(const std::string& healthy)> apply;
};

std::string RandomBytes(const std::string& healthy) {
  std::mt19937 random(26);
  std::string bytes(healthy.size(), '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

const Damage kDamages[] = {
    {"CutShort", [](const std::string& healthy) { return healthy.substr(0, healthy.size() / 2); }},
    {"RandomBytes", RandomBytes},
    {"Empty", [](const std::string&) { return std::string(); }},
};

class DamagedDocumentTest
    : public testing::TestWithParam<std::tuple<Document, Damage, /*inTa=*/bool>> {
 protected:
  void SetUp() override {
    ASSERT_EQ(document_.start(host_), 0);
    ASSERT_TRUE(document_.enrol(host_));
    ASSERT_TRUE(document_.knowsTheOwner(host_));
    healthy_ = ReadFile(path_);
    ASSERT_FALSE(healthy_.empty());
  }

  // Everything that holds a voice.
  std::vector<std::string> Voices() const {
    std::vector<std::string> voices = tee_.Models();
    for (const std::string& file : ListFiles(host_.Stored("enroll"))) {
      voices.push_back(file + ": " + ReadFile(host_.Stored("enroll/" + file)));
    }
    return voices;
  }

  const Document& document_ = std::get<0>(GetParam());
  const Damage& damage_ = std::get<1>(GetParam());
  const bool inTa_ = std::get<2>(GetParam());
  const TempDir secureStorage_;
  Sim::TeeControl tee_{secureStorage_.Path()};
  AnyHost host_{document_.scorer, {{"EngineConfig.AlgModelInSafeZone", inTa_ ? "true" : "false"}}};
  const std::string path_ = host_.Stored(document_.file);
  std::string healthy_;
};

TEST_P(DamagedDocumentTest, FailsInitWhereItWouldLoseAnEnrolment) {
  const std::string damaged = damage_.apply(healthy_);
  const std::vector<std::string> voices = Voices();
  WriteFile(path_, damaged);
  testing::internal::CaptureStderr();
  const int32_t started = document_.start(host_);
  const std::string log = testing::internal::GetCapturedStderr();

  // The engine's own spelling of the path may differ.
  const auto complaint =
      testing::ContainsRegex(std::string("Parse ") + (document_.listsUsers ? "" : "json ") +
                             "file failed: \\S*/zun/" + document_.file + ": \\S");
  if (damaged.empty()) {
    // Nobody, and no fault.
    EXPECT_EQ(started, 0);
    EXPECT_THAT(log, Not(HasSubstr("Parse")));
    EXPECT_EQ(document_.knowsTheOwner(host_), !document_.listsUsers);
  } else if (document_.listsUsers) {
    EXPECT_EQ(started, -1);
    EXPECT_THAT(log, complaint);
    EXPECT_EQ(ReadFile(path_), damaged);
    EXPECT_EQ(Voices(), voices);

    WriteFile(path_, healthy_);
    ASSERT_EQ(document_.start(host_), 0);
    EXPECT_TRUE(document_.knowsTheOwner(host_));
  } else {
    EXPECT_EQ(started, 0);
    EXPECT_THAT(log, complaint);
    EXPECT_TRUE(document_.knowsTheOwner(host_));
    EXPECT_EQ(ReadFile(path_ + ".damaged"), damaged);
  }
}

INSTANTIATE_TEST_SUITE_P(, DamagedDocumentTest,
                         testing::Combine(testing::ValuesIn(kDocuments),
                                          testing::ValuesIn(kDamages), testing::Bool()),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) +
                                  std::get<1>(test.param).name +
                                  (std::get<2>(test.param) ? "Trusted" : "Local");
                         });

}  // namespace
}  // namespace Tonmerk::Testing
