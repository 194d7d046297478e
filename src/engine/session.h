#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <json/forwards.h>

#include "algorithm/i_alg_component.h"
#include "config/engine_config.h"
#include "engine/data_dir.h"
#include "engine/engine_status.h"
#include "engine/enroll_recordings.h"
#include "engine/second_chance_detector.h"
#include "engine/speaker_watch.h"
#include "utils/file_lock.h"
#include "zun/engine.h"

namespace Tonmerk::Zun {

class AlgGroupLearner;
class ConfigParser;
class GenderRecognition;
class RecordingRecognition;
class TaSession;
class ZunStateManager;

// An engine from Init to Release: the components that its configuration asks for, and the handlers
// of its requests. The definitions are in session_*.cpp, by subject.
//
// HandleWakeupResult may come from any thread. All else comes from one thread at a time.
class Session {
 public:
  using Message = Speech::Utils::Message;

  // The sender of the learner's messages in the engine's queue.
  static constexpr int32_t kLearnerGroupId = 255;

  // The paths of `info` are resolved.
  Session(ZunInitInfo info, EngineConfig config, const TextDirs& textDirs, EngineStatus& status);
  ~Session();  // Waits for a running learning.

  // Builds the components. The learner will post its results to `worker`.
  ErrorCode Init(const ConfigParser& parser, Speech::Utils::MsgHandleThread& worker);

  // Handles a message of the engine's queue, if the state allows it, and answers the reply that is
  // due. By then the history's file holds all that the request changed.
  std::optional<Message> Handle(const Message& msg);

  void HandleWakeupResult();

 private:
  using MediaMeta = Zelkor::Media::Utils::MediaMeta;
  using Buffers = std::vector<std::shared_ptr<const ZunPcmBuffer>>;

  // session_init.cpp
  void InitLearner(const ConfigParser& parser, Speech::Utils::MsgHandleThread& worker);
  void InitSecondChanceDetector(const ConfigParser& parser);
  ErrorCode InitThresholdManagers();
  ErrorCode AddThresholdManager(const ZunTextAlgConfig& key);
  ErrorCode InitRecognizers();
  ErrorCode InitAlgComponent();
  // `finished` is false when models of the previous speaker may still be stored.
  ErrorCode FinishSpeakerChange(bool& finished);
  bool WasEnrolled() const;  // By a first enrolment that the history records.
  // Whether the models in the trusted application, if the engine uses them, are its speaker's. Not
  // while the directory records no enrolment there: then they are nobody's.
  bool OwnsTaModels() const;
  // A re-enrolment renews the speaker's models. Where nobody may be enrolled, or another engine has
  // enrolled someone else since, it is a first one: what was learned is not the takes' speaker's.
  bool IsReEnrolment() const;
  // In a turn, after this engine has changed the models stored in the directory.
  void ReportModelsChange();
  // Before the models are used: loads them anew, as Init does, where another engine of the process
  // has changed them since. Users are followed by the components that have them. Whether the
  // models in hand are then those in the directory. In a turn; without `wait`, for a verification
  // that has its look, false at once where another engine loads them too or this engine's learning
  // writes meanwhile: the loading is left to a later request.
  bool FollowModels(bool wait);

  // session_dispatch.cpp
  std::optional<Message> HandleRequest(const Message& msg);
  static bool IsValid(const ZunPcmBuffer& buffer);

  // session_parameters.cpp
  void HandleSetParameterMsg(const std::string& json);
  void SetEngineParameters(const Json::Value& parameters);
  void SetComponentParameters(const Json::Value& parameters);
  void SetSensibility(int32_t level);
  ErrorCode HandleUpdateConfig(const std::string& json);
  bool UpdateThresholdManager(const std::string& text);

  // session_enroll.cpp
  ErrorCode HandleEnrollMsg(const Buffers& buffers);
  Message HandleCommitModel(const std::string& hostUserId);
  ErrorCode CommitEnrollment(const std::string& userId);
  void KeepRefusedEnrollment(ErrorCode refusal);
  ErrorCode SaveModel(const std::string& userId);
  void UpdateEnrollInfo();
  bool CompleteSpeakerChange();

  // session_verify.cpp
  // Scores in a look at the directory, which keeps the other engines from writing there meanwhile.
  Message HandleOneShotMsg(const Buffers& buffers);
  // With `current` false, nobody is accepted.
  Message Judge(const Buffers& buffers, bool current);
  std::optional<PcmBufferInfo> PrepareUtterance(const ZunPcmBuffer& buffer);
  void HandleSecondChance(const VerificationMap& results, bool accepted);
  std::string DescribeVerdict(const Verdict& verdict);
  void SetLastResults(VerificationMap results);

  // What commits, deletes, learns or tidies up in the data directory waits for the other engines
  // of the process that do, and then keeps them waiting. Only after this engine's own learning has
  // ended, which takes turns too.
  Speech::Utils::FileLock::Turn TakeTurn() const {
    return Speech::Utils::FileLock::TakeTurn(hold_);
  }

  // session_learn.cpp
  bool HandleAutoLearnMsg(const std::string& json);
  std::optional<Message> HandleLearnerMsg(const Message& msg);
  void EndLearning();
  void ResetEncryptType();
  Message HandleDelete(const std::string& json);

  const ZunInitInfo info_;
  const EngineConfig config_;
  EngineStatus& status_;
  const DataDir dataDir_;
  const std::shared_ptr<HistoryInfoMgr> history_;
  EnrollRecordings recordings_;
  // A whole enrolment whose commit was refused waits for another commit.
  bool refusedEnrollmentWaits_ = false;
  // The takes of the enrolment under way followed a whole one, which the component has dropped.
  bool followsEnrollment_ = false;
  SpeakerWatch speakerWatch_{info_.dataDir};
  // The models that the component holds may be nobody's, or a previous speaker's. While this is
  // set the engine verifies and learns nothing; a first enrolment clears it.
  bool acceptsNobody_ = false;
  // The engines of this process that share the data directory take turns at writing in it.
  const std::shared_ptr<Speech::Utils::FileLock::Hold> hold_;
  // The count of changes to the directory's models that the component's models reflect. Read in
  // the turn of Init, and so before anything is loaded.
  uint64_t modelsSeen_ = Speech::Utils::FileLock::Changes(hold_);

  // Each may use those above it, and so ends before them. After Init only `component_` is certain.
  std::shared_ptr<ZunStateManager> stateManager_;
  std::unique_ptr<TaSession> taSession_;
  std::optional<SecondChanceDetector> secondChanceDetector_;
  ThresholdManagerMap thresholdManagers_;
  std::unique_ptr<GenderRecognition> genderRecognition_;
  std::unique_ptr<RecordingRecognition> recordingRecognition_;
  std::shared_ptr<IAlgComponent> component_;
  std::shared_ptr<AlgGroupLearner> learner_;
  bool relearning_ = false;  // What kind the latest learning was.

  // A copy for HandleWakeupResult, since the component may be busy replacing its own.
  std::mutex lastResultsMutex_;
  VerificationMap lastResults_;
};

}  // namespace Tonmerk::Zun
