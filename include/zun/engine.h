// The speaker-verification engine. A host hands it recordings of a wake-up phrase and is told who
// spoke:
//
//   auto replies = std::make_shared<Speech::Utils::MessageQueue>(100);
//   ZunEngine engine(replies, /*engineId=*/1, 0);
//   if (engine.Init(info) != ERROR_CODE_SUCCESS) return;
//
//   for (const auto& take : takes) engine.Enroll({take});  // A reply for each.
//   engine.CommitModel("");                                // A reply.
//
//   engine.StartVerification();
//   engine.WritePcm({utterance});                          // A reply: accepted or not.
//   engine.StopVerification();
//
// docs/host_guide.md has the parameters, the replies' texts and the error codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zun/error_code.h"
#include "zun/export.h"
#include "zun/message.h"
#include "zun/message_queue.h"
#include "zun/msg_handle_thread.h"
#include "zun/pcm_types.h"

namespace Tonmerk::Zun {

// What Init takes. Hosts are compiled against these members and their order.
struct ZunInitInfo {
  uint32_t enrollNum = 0;  // Utterances to an enrolment, 1 to 5.
  std::string modelDir;    // Holds the configuration file and the models shipped with the device.
  std::string dataDir;     // Must exist. The engine keeps all that it stores in its folder "zun".
  std::string wakeupText;  // The wake-up phrase, which selects entries of the configuration.
  std::string taPath;      // The trusted application. Optional, but must exist when given.
  std::string area;        // The region: a folder of `modelDir` with a configuration of its own.
  std::string reserved;
  // Optional: {"WakeupPhraseDirMap": [{"Text": "TuvoTuvo", "Directory": "td1"}]}
  std::string textDirMap;
  bool nnetModelEncrypted = false;  // The networks' files are stored encrypted.
  int32_t runMode = 0;              // 1: no state machine, and networks load synchronously.
};

// One utterance. The engine shares it and does not copy it, so leave it and its samples unchanged
// until the reply has come. Hosts are compiled against these members and their order.
struct ZunPcmBuffer {
  std::shared_ptr<int16_t[]> pcm;  // 16 kHz mono
  uint32_t sampleCount = 0;        // 1 to 320,000
  std::string text;                // The phrase that was said.
  float snr = 0.0F;                // Verification: as the host measured it. Selects the threshold.
  float energy = 0.0F;             // Verification: as the host measured it.
  bool aecFlag = false;            // Verification: echo cancellation was active.
  bool bindFastCpus = false;       // Verification: run on the device's fast cores.
  bool isEnd = false;              // Enrolment: this is the last utterance.
  TextType textType = TEXT_TYPE_TD;
  bool lowVolume = false;   // Verification: the utterance was quiet.
  FilterCfgInfo filterCfg;  // Enrolment.
};

// Every operation may be called from any thread, and none throws.
//
// Those that return nothing, but for HandleWakeupResult and Release, post a request and return at
// once. The engine's thread handles requests one at a time, in order. A request gets no reply when
// the engine's state does not allow it, or when 100 others are waiting:
//
//                      ready     enrolling   verifying   stopped
//   Enroll               x           x                      x      -> enrolling
//   CommitModel                      x                             -> ready
//   StartVerification    x                                  x      -> verifying
//   WritePcm                                     x
//   StopVerification                             x                 -> stopped
//   AutoLearn            x                       x          x
//   UpdateConfig         x           x
//   SetParameter         x           x           x          x
//   DeleteUserInfo       x           x           x          x
//
// Hosts are compiled against the order of the virtual functions.
class ZUN_EXPORT IZunEngine {
 public:
  // The `msgId` of requests and replies. A reply's `senderId` is the engine's id.
  enum MsgType : uint32_t {
    ENGINE_MSG_NONE = 0,
    ENGINE_MSG_SET_PARAMETER = 1,
    ENGINE_MSG_ENROLL = 3,
    ENGINE_MSG_ENROLL_RESULT = 4,  // `firstArg`: an ErrorCode.
    ENGINE_MSG_COMMIT_MODEL = 5,
    ENGINE_MSG_COMMIT_MODEL_RESULT = 6,  // `firstArg`: an ErrorCode. `text`: the user's id, if any.
    ENGINE_MSG_START_VERIFICATION = 7,
    ENGINE_MSG_STOP_VERIFICATION = 8,
    ENGINE_MSG_WRITE_PCM = 9,
    ENGINE_MSG_VERIFICATION_RESULT = 10,  // `firstArg`: 1 accepted, 0 rejected. `text`: JSON or "".
    ENGINE_MSG_AUTO_LEARN = 11,
    ENGINE_MSG_AUTO_LEARN_RESULT = 12,  // `firstArg`: 0; an ErrorCode while "set_reenroll" is on.
    ENGINE_MSG_DELETE_USER_INFO = 13,
    ENGINE_MSG_DELETE_USER_INFO_RESULT = 14,  // `firstArg`: an ErrorCode. `text`: JSON or "".
    ENGINE_MSG_UPDATE_CONFIG = 15,
    ENGINE_MSG_QUIT = 17,
  };

  virtual ~IZunEngine() = default;

  // Loads the configuration and the models, starts the engine's thread, and answers an ErrorCode.
  // ERROR_CODE_INVALID_PARAM for a bad `info` and ERROR_CODE_WRONG_STATE for a second call change
  // nothing. So does ERROR_CODE_WRONG_STATE where another process has an engine on the data
  // directory: engines of one process may share one, but one process alone may use it, from Init
  // to Release or its end. After any other failure, call Release before trying again.
  virtual int32_t Init(const ZunInitInfo& info) = 0;

  // Prepares the engine for a phrase, which the r-vector scorers need before they enrol or verify:
  // {"EnrollNum": 3, "WakeupPhrase": "TuvoTuvo", "ZunTextPhrase": ""}
  // Answers once the request has had its turn: 0, or an ErrorCode where the phrase's models could
  // not be loaded. -1 after five seconds. A request that names no phrase, or that the engine's
  // state does not allow, changes nothing and answers 0.
  virtual int32_t UpdateConfig(const std::string& json) = 0;

  // Takes an object such as {"set_sensibility": 3}. There is no reply.
  virtual void SetParameter(const std::string& json) = 0;

  // Reports that a wake-up has ended, so that the last verification counts towards noticing an
  // attack. Runs on the caller's thread.
  virtual void HandleWakeupResult() = 0;

  // Answers "zun_version", "alg_type", "filter_info", "zun_maintenance_info" or
  // "autolearn_maintenance_info" without waiting for a request in progress. Otherwise "".
  virtual std::string GetParameter(const std::string& key) const = 0;

  // Adds an utterance, given as one or two buffers, to the enrolment. Nothing takes effect before
  // the commit.
  virtual void Enroll(const std::vector<std::shared_ptr<ZunPcmBuffer>>& buffers) = 0;

  // Stores the enrolment; once the reply says 0, it survives a crash. The single-speaker scorers
  // then forget the previous speaker. Only the multi-speaker scorer reads `userId`.
  virtual void CommitModel(const std::string& userId) = 0;

  virtual void StartVerification() = 0;

  // Verifies one wake-up attempt, given as one or two buffers. Whatever goes wrong is a rejection.
  virtual void WritePcm(const std::vector<std::shared_ptr<ZunPcmBuffer>>& buffers) = 0;

  virtual void StopVerification() = 0;

  // Learns from the last verified utterance, {"set_is_high_pcm_confidence": false}, or again from
  // the kept recordings, {"set_relearn": 1}. Verifications are answered meanwhile. A request made
  // while a learning runs is dropped.
  virtual void AutoLearn(const std::string& json) = 0;

  // Waits for the requests posted so far and undoes Init, which may then be called again. Safe at
  // any time, also without an Init.
  virtual void Release() = 0;

  // Deletes users of an r-vector scorer with their recordings: {"delete_user_info": ["id"]}
  // The other scorers send no reply.
  virtual void DeleteUserInfo(const std::string& json) = 0;
};

class EngineCore;

class ZUN_EXPORT ZunEngine : public Speech::Utils::MsgHandleThread, public IZunEngine {
 public:
  // Replies go to `host`, which must outlive the engine, or into `hostQueue`. They are dropped when
  // there is no room for them.
  ZunEngine(Speech::Utils::MsgHandleThread* host, int32_t engineId);
  ZunEngine(std::shared_ptr<Speech::Utils::MessageQueue> hostQueue, int32_t engineId,
            uint64_t reserved);

  // Does what Release does, then releases the key store's handle that equals the engine's address.
  ~ZunEngine() override;

  // A time-stamped label when the history of `dataDir` has a non-zero "XvectorEnrollResult",
  // otherwise "". Needs no engine.
  static std::string GetDefaultVersion(const std::string& dataDir);

  int32_t Init(const ZunInitInfo& info) override;
  int32_t UpdateConfig(const std::string& json) override;
  void SetParameter(const std::string& json) override;
  void HandleWakeupResult() override;
  std::string GetParameter(const std::string& key) const override;
  void Enroll(const std::vector<std::shared_ptr<ZunPcmBuffer>>& buffers) override;
  void CommitModel(const std::string& userId) override;
  void StartVerification() override;
  void WritePcm(const std::vector<std::shared_ptr<ZunPcmBuffer>>& buffers) override;
  void StopVerification() override;
  void AutoLearn(const std::string& json) override;
  void Release() override;
  void DeleteUserInfo(const std::string& json) override;

 protected:
  bool HandleMsg(Speech::Utils::Message& msg) override;

 private:
  const std::unique_ptr<EngineCore> core_;
};

}  // namespace Tonmerk::Zun
