// Building a session's components, and taking them apart.
#include <iterator>
#include <optional>
#include <utility>

#include "algorithm/algorithm_factory.h"
#include "algorithm/gmm/gender_recognition.h"
#include "config/config_parser.h"
#include "config/constants.h"
#include "config/threshold_manager.h"
#include "embedding/pipeline/recording_recognition.h"
#include "engine/engine_log.h"
#include "engine/engine_profile.h"
#include "engine/session.h"
#include "engine/ta_session.h"
#include "learning/alg_group_learner.h"
#include "state/zun_state_manager.h"
#include "utils/exception_barrier.h"
#include "utils/meta_keys.h"

namespace Tonmerk::Zun {
namespace {

constexpr int32_t kRunModeWithoutStates = 1;

const char* GetThresholdManagerThreadName(AlgType type) {
  constexpr const char* kNames[] = {"GmmThrThread", "XvThrThread", "ComThrThread", "RvThrThread",
                                    "RvMsThrThread"};
  return type >= 0 && type < std::ssize(kNames) ? kNames[type] : "MaxThrThread";
}

}  // namespace

Session::Session(ZunInitInfo info, EngineConfig config, const TextDirs& textDirs,
                 EngineStatus& status)
    : info_(std::move(info)),
      config_(std::move(config)),
      status_(status),
      dataDir_(info_.dataDir),
      history_(HistoryInfoMgr::GetInst(info_.dataDir)),
      recordings_(info_.dataDir, {.perUser = HasUsers(config_.algType),
                                  .encrypt = config_.enablePcmEncrypt,
                                  .textDirs = textDirs}),
      hold_(Speech::Utils::FileLock::Find(info_.dataDir + Constants::ZUN_DIR)) {}

Session::~Session() {
  Speech::Utils::RunGuarded("End session", [this] {
    if (learner_ && learner_->IsLearning()) EndLearning();
    if (stateManager_) stateManager_->RemoveZunStateInfo(ZunId(info_.dataDir));
  });
  if (!stateManager_) return;
  // The state manager would keep its observers alive, as the learner keeps the state manager.
  stateManager_->Detach(learner_);
  stateManager_->Detach(component_);
  for (const auto& [key, manager] : thresholdManagers_) stateManager_->Detach(manager);
}

ErrorCode Session::Init(const ConfigParser& parser, Speech::Utils::MsgHandleThread& worker) {
  if (!recordings_.Start()) {
    ZUN_LOGE("Make zun text related dirs failed");
    return ERROR_CODE_FAILED;
  }
  if (HasUsers(config_.algType)) {
    ZUN_LOGI("Make zun text related dirs ok");
  } else if (info_.runMode != kRunModeWithoutStates) {
    stateManager_ = std::make_shared<ZunStateManager>();
    stateManager_->AddZunStateInfo(ZunId(info_.dataDir), parser.GetStateConfig(), info_.wakeupText);
  }
  if (config_.algModelInSafeZone) {
    taSession_ = TaSession::Open(info_.taPath);
    if (!taSession_) {
      ZUN_LOGE("Init zun ca failed");
      return ERROR_CODE_FAILED;
    }
  }
  InitLearner(parser, worker);
  InitSecondChanceDetector(parser);
  if (const ErrorCode result = InitThresholdManagers(); result != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("Init threshold manager failed");
    return result;
  }
  if (const ErrorCode result = InitRecognizers(); result != ERROR_CODE_SUCCESS) return result;
  if (const ErrorCode result = InitAlgComponent(); result != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("Init alg component failed");
    return result;
  }

  bool finished = true;
  if (const ErrorCode result = FinishSpeakerChange(finished); result != ERROR_CODE_SUCCESS) {
    return result;
  }
  acceptsNobody_ = !finished || !OwnsTaModels();
  if (acceptsNobody_) ZUN_LOGW("The models held here may be another speaker's: nobody is accepted");
  if (history_->ReadInt(Constants::SET_ENCRYPT) != 0) ResetEncryptType();
  return ERROR_CODE_SUCCESS;
}

// What a crash in the middle of a commit or a re-learning has left undone, whichever scorer the
// commit was of. The component has loaded models that this may delete where that scorer was
// another, and is then built again.
ErrorCode Session::FinishSpeakerChange(bool& finished) {
  if (HasUsers(config_.algType) || !dataDir_.IsSpeakerChangeMarked()) return ERROR_CODE_SUCCESS;
  const auto isThisScorers = [this](const std::optional<DataDir::Enrolment>& last) {
    return !last || (last->scorer == config_.algType && last->inTa == config_.algModelInSafeZone);
  };
  // Finishing the change may also settle the record.
  const bool loadedStay = isThisScorers(dataDir_.ReadEnrolment());
  finished = CompleteSpeakerChange();
  if (loadedStay && isThisScorers(dataDir_.ReadEnrolment())) return ERROR_CODE_SUCCESS;
  if (stateManager_) stateManager_->Detach(component_);
  if (const ErrorCode result = InitAlgComponent(); result != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("Init alg component failed");
    return result;
  }
  return ERROR_CODE_SUCCESS;
}

bool Session::WasEnrolled() const { return history_->ReadInt(Constants::ENROLL_TIME) != 0; }

bool Session::IsReEnrolment() const {
  return status_.reEnroll && !acceptsNobody_ && !speakerWatch_.IsOutdated();
}

void Session::ReportModelsChange() {
  using Speech::Utils::FileLock;
  // A component with users counts the changes that its users' registry does not show.
  if (HasUsers(config_.algType)) return;
  // An engine that was behind the others' changes stays so, and loads them all when it next looks.
  const bool current = modelsSeen_ == FileLock::Changes(hold_);
  const uint64_t changes = FileLock::NoteChange(hold_);
  if (current) modelsSeen_ = changes;
}

bool Session::FollowModels(bool wait) {
  using Speech::Utils::FileLock;
  if (HasUsers(config_.algType) || modelsSeen_ == FileLock::Changes(hold_)) return true;
  // In a turn, so that no change is seen half made. A verification's look keeps other engines'
  // writes off but not this engine's learning, so it takes a turn to read, which waits for nothing
  // and lets other engines' verifications go on; putting in place what another engine's commit
  // left waiting takes a turn of its own.
  const FileLock::Turn turn = wait ? TakeTurn() : FileLock::TryTurnToRead(hold_);
  if (!turn) return false;
  ZUN_LOGI("Another engine has changed the models, load them anew");
  const uint64_t changes = FileLock::Changes(hold_);
  const ErrorCode result = component_->ReloadModels();
  // A load that failed is tried again at the next request.
  if (result == ERROR_CODE_SUCCESS) modelsSeen_ = changes;
  // A commit that left the previous speaker's models behind is settled by a learning request or by
  // Init, which may have to wait for this engine's learning; until then nobody is accepted.
  acceptsNobody_ =
      result != ERROR_CODE_SUCCESS || dataDir_.IsSpeakerChangeMarked() || !OwnsTaModels();
  if (result != ERROR_CODE_SUCCESS) ZUN_LOGE("Load the models anew failed");
  return true;
}

bool Session::OwnsTaModels() const {
  return !config_.algModelInSafeZone || HasUsers(config_.algType) ||
         dataDir_.OwnsTaModels(WasEnrolled());
}

// An engine that cannot learn can still verify, so a failure here fails nothing else.
void Session::InitLearner(const ConfigParser& parser, Speech::Utils::MsgHandleThread& worker) {
  if (!config_.enableAutoLearn) {
    ZUN_LOGI("Auto learn not enable, skip");
    return;
  }
  auto learner = std::make_shared<AlgGroupLearner>(&worker, kLearnerGroupId, stateManager_, this);
  if (learner->Init(info_.modelDir, info_.dataDir, info_.wakeupText, parser,
                    info_.nnetModelEncrypted) != ERROR_CODE_SUCCESS) {
    ZUN_LOGW("init group learner failed");
    return;
  }
  MediaMeta meta;
  meta.SetString(MetaKey::kTextDir, info_.textDirMap);
  learner->SetParameter(meta);
  learner_ = std::move(learner);
  if (stateManager_) stateManager_->Attach(learner_);
}

void Session::InitSecondChanceDetector(const ConfigParser& parser) {
  if (!config_.enableSecondChance || config_.algType == ALG_TYPE_GMM_XVECTOR) return;
  const auto config = parser.GetSecondChanceConfig();
  if (!config) {
    ZUN_LOGE("Second chance config is null");
    return;
  }
  const auto modelConfig = parser.GetCommonModelConfig(config_.algType, info_.wakeupText);
  if (!modelConfig) {
    ZUN_LOGE("Model config is null");
    return;
  }
  const int64_t enrollTime = history_->ReadInt(Constants::ENROLL_TIME);
  ZUN_LOGI("Enroll time is %{public}ld", enrollTime);
  secondChanceDetector_.emplace(enrollTime, *config, *modelConfig);
}

ErrorCode Session::InitThresholdManagers() {
  // These scorers are told their phrases by UpdateConfig.
  if (HasUsers(config_.algType)) return ERROR_CODE_SUCCESS;

  for (const AlgType type : {ALG_TYPE_GMM, ALG_TYPE_XVECTOR}) {
    if (config_.algType != type && config_.algType != ALG_TYPE_GMM_XVECTOR) continue;
    if (const ErrorCode result = AddThresholdManager({type, info_.wakeupText});
        result != ERROR_CODE_SUCCESS) {
      ZUN_LOGE("%{public}s threshold manager init failed",
               type == ALG_TYPE_GMM ? "Ghmm" : "Ivector");
      return result;
    }
  }
  if (!thresholdManagers_.empty()) return ERROR_CODE_SUCCESS;
  ZUN_LOGE("Unkown alg type %{public}u", static_cast<uint32_t>(config_.algType));
  ZUN_LOGE("Memory exhausted, create threshold manager failed");
  return ERROR_CODE_NO_MEMORY;
}

ErrorCode Session::AddThresholdManager(const ZunTextAlgConfig& key) {
  const auto manager =
      std::make_shared<ThresholdManager>(GetThresholdManagerThreadName(key.algType));
  const ErrorCode result = manager->Init(info_.modelDir, info_.dataDir, key.text, key.algType);
  if (result != ERROR_CODE_SUCCESS) return result;
  // The r-vector scorer's tables have a column for each way of fusing scores.
  if (key.algType == ALG_TYPE_RVECTOR) manager->SetSensibility(config_.backendFusionStrategy + 1);
  thresholdManagers_.emplace(key, manager);
  if (stateManager_) stateManager_->Attach(manager);
  return ERROR_CODE_SUCCESS;
}

ErrorCode Session::InitRecognizers() {
  if (config_.enableGenderRecognition) {
    genderRecognition_ = std::make_unique<GenderRecognition>();
    if (genderRecognition_->Init(info_.modelDir, info_.dataDir, info_.wakeupText) !=
        ERROR_CODE_SUCCESS) {
      ZUN_LOGE("Init gender recognition failed");
      return ERROR_CODE_FAILED;
    }
  }
  if (config_.recordingRecognitionConfig.enable) {
    recordingRecognition_ = std::make_unique<RecordingRecognition>();
    if (recordingRecognition_->Init(info_.modelDir, info_.dataDir,
                                    config_.recordingRecognitionConfig) != ERROR_CODE_SUCCESS) {
      ZUN_LOGE("Init recording recognition failed");
      return ERROR_CODE_FAILED;
    }
  }
  return ERROR_CODE_SUCCESS;
}

ErrorCode Session::InitAlgComponent() {
  component_ = AlgorithmFactory::CreateAlgComponent(config_.algType);
  if (!component_) {
    ZUN_LOGE("Create alg component failed");
    return ERROR_CODE_NO_MEMORY;
  }
  if (stateManager_) stateManager_->Attach(component_);
  return component_->Init(thresholdManagers_,
                          {.text = info_.wakeupText,
                           .modelDir = info_.modelDir,
                           .dataDir = info_.dataDir,
                           .textDirMap = info_.textDirMap,
                           .useSafeZone = config_.algModelInSafeZone,
                           .enrollNum = info_.enrollNum,
                           .nnetModelEncrypted = info_.nnetModelEncrypted,
                           .algType = config_.algType,
                           .runMode = info_.runMode,
                           .reportModelsChange = [this] { ReportModelsChange(); }});
}

}  // namespace Tonmerk::Zun
