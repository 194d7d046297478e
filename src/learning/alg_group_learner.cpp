#include "learning/alg_group_learner.h"

#include <algorithm>
#include <utility>

#include "config/constants.h"
#include "learning/learner_factory.h"
#include "platform/log.h"
#include "utils/exception_barrier.h"
#include "utils/make_shared.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::Message;
using Speech::Utils::RunGuarded;
using Zelkor::Media::Utils::MediaMeta;

constexpr char kLogTag[] = "ZUN AlgGroupLearner";

Message MakeRequest(LearnerMsgType type, const MediaMeta& meta) {
  return {static_cast<uint32_t>(type), std::make_shared<MediaMeta>(meta)};
}

const MediaMeta& MetaOf(const Message& msg) { return *static_cast<MediaMeta*>(msg.payload.get()); }

}  // namespace

AlgGroupLearner::AlgGroupLearner(MsgHandleThread* engineThread, uint32_t groupId,
                                 std::shared_ptr<ZunStateManager> stateManager,
                                 Speech::Utils::FileLock::Party party)
    : MsgHandleThread(engineThread, "AlgGroupThread"),
      groupId_(groupId),
      stateManager_(std::move(stateManager)),
      party_(party) {}

AlgGroupLearner::~AlgGroupLearner() { Stop(LEARNER_MSG_QUIT); }

ErrorCode AlgGroupLearner::Init(const std::string& configDir, const std::string& dataDir,
                                const std::string& text, const ConfigParser& parser,
                                bool nnetModelEncrypted) {
  const std::optional<EngineConfig> engineConfig = parser.GetEngineConfig(text);
  if (!engineConfig) {
    ZUN_LOGE("Get engine config failed");
    return ERROR_CODE_CONFIG_INVALID;
  }
  learner_ = LearnerFactory::CreateLearner(engineConfig->algType, stateManager_);
  if (!learner_) {
    ZUN_LOGE("Create learner failed, alg type %{public}d", engineConfig->algType);
    return ERROR_CODE_FAILED;
  }
  if (learner_->Init(configDir, dataDir, text, nnetModelEncrypted) != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("Init learner failed");
    return ERROR_CODE_FAILED;
  }
  zunId_ = ZunId(dataDir);
  hold_ = Speech::Utils::FileLock::Find(dataDir + Constants::ZUN_DIR);
  ZUN_LOGI("Init group learner ok");
  return ERROR_CODE_SUCCESS;
}

void AlgGroupLearner::UpdateState(const ZunId& id, const ZunState& from, const ZunState& to) {
  learner_->UpdateState(id, from, to);
  IZunStateObserver::UpdateState(id, from, to);
}

// ---- On the engine thread ----

void AlgGroupLearner::SetParameter(const MediaMeta& meta) {
  if (threadRuns_) {
    // These wait no longer than one learning lasts, which bounds their number.
    ForceSendMsg(MakeRequest(LEARNER_MSG_SET_PARAMETER, meta));
  } else {
    learner_->SetParameter(meta);
  }
}

void AlgGroupLearner::SetVerificationInfo(const PcmBufferList& buffers,
                                          const VerificationMap& infos) {
  ZUN_LOGI("Set verification info");
  if (isLearning_) {
    ZUN_LOGW("Learning, skip");
    return;
  }
  pcmBuffers_.clear();
  if (buffers.empty()) {
    ZUN_LOGE("learn pcm buffer info is invalid");
    return;
  }
  // First, so that running out of memory cannot leave one utterance with another's scores.
  verificationInfos_ = infos;
  CopyPcmBufferInfo(buffers);
}

// The samples are the host's, which is free to reuse them once it has its verdict.
void AlgGroupLearner::CopyPcmBufferInfo(const PcmBufferList& buffers) {
  for (const PcmBufferInfo& buffer : buffers) {
    if (buffer.Samples().empty()) {
      ZUN_LOGW("pcm buffer info is invalid");
      continue;
    }
    PcmBufferInfo copy = buffer;
    copy.pcm = MakeSharedArrayNoThrow<int16_t>(buffer.sampleCount);
    if (!copy.pcm) {
      ZUN_LOGE("create pcm buffer info failed");
      return;
    }
    std::ranges::copy(buffer.Samples(), copy.pcm.get());
    pcmBuffers_.push_back(std::move(copy));
  }
}

void AlgGroupLearner::StartAutoLearn(bool highConfidence, const MediaMeta& meta) {
  ZUN_LOGI("Start auto learn");
  if (isLearning_) {
    ZUN_LOGW("Learning, skip");
    return;
  }
  StartLearning(LEARNER_MSG_AUTO_LEARN, highConfidence, meta);
}

void AlgGroupLearner::StartReLearn(const MediaMeta& meta) {
  ZUN_LOGI("Start relearn");
  if (isLearning_) {
    ZUN_LOGI("Learning, skip");
    return;
  }
  StartLearning(LEARNER_MSG_RELEARN, /*highConfidence=*/false, meta);
}

void AlgGroupLearner::StartLearning(LearnerMsgType type, bool highConfidence,
                                    const MediaMeta& meta) {
  Message request = MakeRequest(type, meta);
  request.firstArg = highConfidence ? 1 : 0;
  isLearning_ = true;
  threadRuns_ = Start();
  if (!threadRuns_ || !ForceSendMsg(std::move(request))) SendResult(/*modelChanged=*/false);
}

void AlgGroupLearner::StopAutoLearn() {
  ZUN_LOGI("Stop learn");
  if (!isLearning_) return;
  FinishLearning();
  isLearning_ = false;
}

// isLearning_ stays set: were another learning to start before this one's result has come through
// the engine's queue, that result would be taken for its own.
void AlgGroupLearner::FinishLearning() {
  JoinLearning();
  pcmBuffers_.clear();
}

void AlgGroupLearner::JoinLearning() {
  Stop(LEARNER_MSG_QUIT);
  threadRuns_ = false;
}

void AlgGroupLearner::RecreateLearnerDirs() {
  FinishLearning();
  learner_->RecreateLearnerDirs();
}

void AlgGroupLearner::RemoveUser(const std::string& userId) {
  JoinLearning();
  learner_->RemoveUser(userId);
}

// ---- On the group's thread ----

bool AlgGroupLearner::HandleMsg(Message& msg) {
  using Speech::Utils::FileLock;
  switch (msg.msgId) {
    case LEARNER_MSG_AUTO_LEARN:
      SendResult(RunGuarded("AutoLearn", false, [&] {
        const FileLock::Turn turn = FileLock::TakeTurn(hold_, party_);
        return HandleAutoLearnMsg(msg.firstArg != 0, MetaOf(msg));
      }));
      break;
    case LEARNER_MSG_RELEARN:
      SendResult(RunGuarded("ReLearn", false, [&] {
        const FileLock::Turn turn = FileLock::TakeTurn(hold_, party_);
        return HandleReLearnMsg(MetaOf(msg));
      }));
      break;
    case LEARNER_MSG_SET_PARAMETER:
      learner_->SetParameter(MetaOf(msg));
      break;
    default:
      break;
  }
  return msg.msgId == LEARNER_MSG_QUIT;
}

bool AlgGroupLearner::HandleAutoLearnMsg(bool highConfidence, const MediaMeta& meta) {
  ZUN_LOGI("Handle auto learn msg, high pcm %{public}d", highConfidence ? 1 : 0);
  if (pcmBuffers_.empty()) {
    ZUN_LOGW("Invalid buffer");
    return false;
  }
  for (PcmBufferInfo& buffer : pcmBuffers_) buffer.highConfidence = highConfidence;
  ExtraInfo extraInfo;
  extraInfo.meta = meta;
  const ErrorCode result = learner_->AutoLearn(pcmBuffers_, verificationInfos_, extraInfo);
  return result == ERROR_CODE_MODEL_UPDATED || extraInfo.cacheModelUpdated;
}

bool AlgGroupLearner::HandleReLearnMsg(const MediaMeta& meta) {
  ZUN_LOGI("Handle relearn msg");
  return learner_->ReLearn(meta) == ERROR_CODE_SUCCESS;
}

void AlgGroupLearner::SendResult(bool modelChanged) {
  Message result(LEARNER_MSG_LEARN_RESULT);
  result.firstArg = modelChanged ? 1 : 0;
  result.senderId = static_cast<int32_t>(groupId_);
  ForceSendbackMsg(std::move(result));
}

}  // namespace Tonmerk::Zun
