#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "algorithm/pcm_buffer_info.h"
#include "algorithm/verification_info.h"
#include "config/config_parser.h"
#include "config/i_zun_state_observer.h"
#include "utils/file_lock.h"
#include "utils/media_meta.h"
#include "zun/error_code.h"
#include "zun/msg_handle_thread.h"

namespace Tonmerk::Zun {

class ILearner;
class ZunStateManager;

enum LearnerMsgType : int32_t {
  LEARNER_MSG_AUTO_LEARN = 1,
  LEARNER_MSG_RELEARN = 2,
  LEARNER_MSG_LEARN_RESULT = 3,  // To the engine; `firstArg` is 1 when a model changed, else 0.
  LEARNER_MSG_SET_PARAMETER = 4,
  LEARNER_MSG_QUIT = 5,
};

// The engine's way into automatic learning. It keeps the utterances of the last verification and
// runs one learning at a time on a thread of its own, so that verifications go on meanwhile.
//
// A learning lasts from StartAutoLearn or StartReLearn until StopAutoLearn. In between the engine
// thread receives exactly one LEARNER_MSG_LEARN_RESULT, however the learning went and however full
// its queue is, and answers it by calling StopAutoLearn.
//
// UpdateState and GetZunId may come from any thread once Init has succeeded. All else is for the
// engine thread, or for the engine's owner while that thread does not run.
class AlgGroupLearner final : public Speech::Utils::MsgHandleThread, public IZunStateObserver {
 public:
  using MediaMeta = Zelkor::Media::Utils::MediaMeta;

  // Results go to `engineThread`, which must outlive the group, with `groupId` as their sender.
  // `stateManager` may be null. A learning takes its turns for the engine's `party`: what it writes
  // is the engine's own, and the engine goes on verifying meanwhile.
  AlgGroupLearner(MsgHandleThread* engineThread, uint32_t groupId,
                  std::shared_ptr<ZunStateManager> stateManager,
                  Speech::Utils::FileLock::Party party);
  ~AlgGroupLearner() override;  // Waits for a running learning.

  // Makes the learner for the scorer of `text`. After a failure the group is of no use.
  ErrorCode Init(const std::string& configDir, const std::string& dataDir, const std::string& text,
                 const ConfigParser& parser, bool nnetModelEncrypted);

  // Reaches the learner in the order of the calls, and never in the middle of a learning.
  void SetParameter(const MediaMeta& meta);

  // Keeps copies, samples included, for the next learning. Ignored during a learning.
  void SetVerificationInfo(const PcmBufferList& buffers, const VerificationMap& infos);

  // Both are refused during a learning, and a refused request has no result. Ask IsLearning before
  // preparing anything that the learning under way would see.
  void StartAutoLearn(bool highConfidence, const MediaMeta& meta);
  void StartReLearn(const MediaMeta& meta);
  bool IsLearning() const { return isLearning_; }

  // Ends the learning whose result has arrived, and drops its utterances.
  void StopAutoLearn();

  // To be called before the enrolled speakers change, and before what the learner uses is shut
  // down. Waits until a running learning has written all it will, and drops the kept utterances,
  // which may not be the next speaker's. That learning is still answered by its result.
  void FinishLearning();

  // Lets learning start from nothing after the engine has deleted the learning tree.
  void RecreateLearnerDirs();

  // Deletes what was learned of a user, once a running learning has ended. The kept utterances
  // stay.
  void RemoveUser(const std::string& userId);

  void UpdateState(const ZunId& id, const ZunState& from, const ZunState& to) override;
  ZunId GetZunId() const override { return zunId_; }  // Empty until Init has succeeded.

 private:
  using Message = Speech::Utils::Message;

  // Waits until a running learning has written all it will.
  void JoinLearning();
  bool HandleMsg(Message& msg) override;

  // Both answer whether a model changed.
  bool HandleAutoLearnMsg(bool highConfidence, const MediaMeta& meta);
  bool HandleReLearnMsg(const MediaMeta& meta);

  void CopyPcmBufferInfo(const PcmBufferList& buffers);
  void StartLearning(LearnerMsgType type, bool highConfidence, const MediaMeta& meta);
  void SendResult(bool modelChanged);

  const uint32_t groupId_;
  const std::shared_ptr<ZunStateManager> stateManager_;
  ZunId zunId_;
  // A learning takes its turn at writing in the data directory beside the other engines' commits,
  // deletions and learnings.
  std::shared_ptr<Speech::Utils::FileLock::Hold> hold_;
  const Speech::Utils::FileLock::Party party_;

  bool isLearning_ = false;
  bool threadRuns_ = false;

  // These are the group thread's while it runs, and the engine thread's otherwise.
  std::shared_ptr<ILearner> learner_;
  PcmBufferList pcmBuffers_;
  VerificationMap verificationInfos_;
};

}  // namespace Tonmerk::Zun
