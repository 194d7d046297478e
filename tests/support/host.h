// A host for end-to-end tests and benchmarks, which knows only include/zun/. Link zun_test_host.
//
//   Host host({{"EngineConfig.EnableGenderRecognition", "true"}});
//   ASSERT_EQ(host.Init(), 0);
//   ASSERT_EQ(host.EnrollSpeaker(1).firstArg, 0);
//   EXPECT_TRUE(host.Verify(Utterance(1, 7)).accepted);
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "support/files.h"
#include "support/model_dir.h"
#include "zun/engine.h"

namespace Tonmerk::Testing {

using Buffer = std::shared_ptr<Zun::ZunPcmBuffer>;
using Reply = Speech::Utils::Message;

inline constexpr char kWakeupText[] = "TuvoTuvo";

// A clean utterance of kWakeupText: these samples, or a take of a voice of support/voices.h.
Buffer Utterance(const std::vector<int16_t>& samples);
Buffer Utterance(int speaker, int take, int phrase = 0);

// Null for a text that is not JSON.
Json::Value ParseJson(const std::string& text);

// An engine with a data directory and a model directory of its own. Requests wait for their reply,
// and throw when none comes. For one thread at a time; Engine() may be used from any.
class Host {
 public:
  static constexpr int32_t kEngineId = 7;

  struct Verdict {
    bool accepted = false;
    Json::Value details;  // The reply's text.
  };

  // The engine is not initialised yet.
  explicit Host(const ConfigOverrides& config = {}) : Host(kGmmScorer, config) {}
  Host(std::initializer_list<ConfigOverrides::value_type> config) : Host(kGmmScorer, config) {}
  explicit Host(Scorer scorer, const ConfigOverrides& config = {});
  ~Host();

  // What Init passes, free to be changed: three utterances of kWakeupText, the two directories.
  Zun::ZunInitInfo& Info() { return info_; }
  const ModelDir& Models() const { return models_; }
  Zun::ZunEngine& Engine() { return *engine_; }

  int32_t Init() { return engine_->Init(info_); }
  // Destroys the engine, without Release, and makes a new one. Restart initialises that too.
  void ReplaceEngine();
  int32_t Restart();
  // Leaves no engine and no thread, so that the process may fork, until one of those two.
  void Shutdown();

  int32_t Enroll(const Buffer& utterance);
  Reply Commit(const std::string& userId = "");
  // Enrols takes 0, 1 and so on, and commits whatever came of that.
  Reply EnrollSpeaker(int speaker, const std::string& userId = "");

  // Each starts a verification, and stops it afterwards.
  Verdict Verify(const Buffer& utterance);
  Verdict VerifyPair(const Buffer& first, const Buffer& second);

  int32_t Learn(const std::string& json = R"({"set_is_high_pcm_confidence": false})");
  Reply Delete(const std::vector<std::string>& userIds);
  void SetParameter(const std::string& json);

  // Takes the oldest reply with this id, and leaves the others.
  Reply Await(uint32_t msgId);
  // Lets the engine handle all that was posted, then takes every reply that nobody has taken.
  std::vector<Reply> TakeReplies();

  // A path below the folder that the engine stores in: Stored("enroll/pcm").
  std::string Stored(const std::string& path = "") const { return info_.dataDir + "/zun/" + path; }
  // The history as its file holds it.
  Json::Value History() const;
  // A figure of the last verification, such as "EnrollModelScore". Empty until it is measured.
  std::optional<float> Statistic(int algType, const std::string& key) const;

 private:
  class Inbox;

  void WaitForEngine();

  ModelDir models_;
  TempDir dataDir_;
  Zun::ZunInitInfo info_;
  std::unique_ptr<Inbox> inbox_;
  std::unique_ptr<Zun::ZunEngine> engine_;
};

}  // namespace Tonmerk::Testing
