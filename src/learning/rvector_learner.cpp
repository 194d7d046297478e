#include "learning/rvector_learner.h"

#include <algorithm>

#include "backend/tee/i_zun_ca.h"
#include "config/constants.h"
#include "config/zun_models_info_mgr.h"
#include "embedding/rvector/model_tree.h"
#include "embedding/xvector/xvector_model.h"
#include "learning/filters/i_pcm_filter.h"
#include "platform/log.h"
#include "utils/file_util.h"
#include "utils/meta_keys.h"
#include "utils/path_check.h"
#include "utils/time_util.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::FileUtil;

constexpr char kLogTag[] = "ZUN RvectorLearner";

constexpr int32_t kNoLearnLimit = -1;

}  // namespace

// ---- Setting up ----

ErrorCode RvectorLearner::Init(const std::string& configDir, const std::string& dataDir,
                               const std::string& text, bool nnetModelEncrypted) {
  const ErrorCode result = ILearner::Init(configDir, dataDir, text, nnetModelEncrypted);
  autoLearnerConfig_.textType = ModelTree::IsIndependent(text) ? TEXT_TYPE_TI : TEXT_TYPE_TD;
  return result;
}

void RvectorLearner::SetParameter(const MediaMeta& meta) {
  ILearner::SetParameter(meta);
  const std::string textDirs = meta.GetStringWithDefault(MetaKey::kTextDir, "");
  if (!textDirs.empty()) textDirParser_.ParseTextDir(textDirs);
}

ErrorCode RvectorLearner::UpdateText(const std::string& text) {
  if (ModelTree::IsIndependent(text_) || text_ == text) return ERROR_CODE_SUCCESS;
  if (UpdateTextConfig(text) != ERROR_CODE_SUCCESS) return ERROR_CODE_CONFIG_INVALID;
  text_ = text;
  algorithm_.reset();
  return InitPcmFilter();
}

// ---- Requests ----

ErrorCode RvectorLearner::AutoLearn(const PcmBufferList& buffers, const VerificationMap& infosByKey,
                                    ExtraInfo& extraInfo) {
  if (!BeginRequest(extraInfo.meta) || !IsTextEnrolled() || !CreateLearnerDir()) {
    return ERROR_CODE_FAILED;
  }
  // Only the r-vector filter heeds the bag. One of another strategy takes its directories at Init.
  pcmFilter_->Init(autoLearnerConfig_, trainPcmPathInfo_, dataDir_, learnerDir_);
  MediaMeta params;
  params.SetString(MetaKey::kUserTextDir,
                   "/" + userId_ + ModelTree::TextTypeDir(textDirParser_, text_));
  pcmFilter_->SetParameter(params);

  learnModelCnt_ = registry_->GetLearnModelCnt(userId_, userIndex_, text_);
  ZUN_LOGI("learn model cnt:%{public}u, learnFrequencyControl:%{public}d", learnModelCnt_,
           autoLearnerConfig_.learnFrequencyControl);
  return ILearner::AutoLearn(buffers, infosByKey, extraInfo);
}

ErrorCode RvectorLearner::ReLearn(const MediaMeta& meta) {
  if (!BeginRequest(meta)) return ERROR_CODE_FAILED;
  if (!IsTextEnrolled()) return ERROR_CODE_SUCCESS;
  return CreateLearnerDir() ? ILearner::ReLearn(meta) : ERROR_CODE_FAILED;
}

bool RvectorLearner::ReLearnBackups() { return ClearLearnModels() && ILearner::ReLearnBackups(); }

bool RvectorLearner::BeginRequest(const MediaMeta& meta) {
  if (!algorithm_) {
    ZUN_LOGE("algorithm is nullptr");
    return false;
  }
  registry_ = ZunModelsInfoMgr::GetInst(dataDir_);
  if (!registry_) {
    ZUN_LOGE("get zun models info mgr failed");
    return false;
  }
  if (!ParseUserId(meta)) {
    ZUN_LOGE("parse user id failed");
    return false;
  }
  return true;
}

bool RvectorLearner::ParseUserId(const MediaMeta& meta) {
  const auto index = meta.GetInt32(MetaKey::kUserId);
  const auto userId = meta.GetString(MetaKey::kUserStringId);
  if (!index || !userId || !Speech::Utils::IsSafePathComponent(*userId)) return false;
  userIndex_ = *index;
  userId_ = *userId;
  return true;
}

// A phrase that was never enrolled may share its directory or text slot with one that was.
bool RvectorLearner::IsTextEnrolled() const {
  return !registry_->GetModelNameList(userId_, userIndex_, text_, MODEL_TYPE_ENROLL).empty() &&
         (!autoLearnerConfig_.algModelInSafeZone ||
          ModelTree::HasOwnTextSlot(textDirParser_, text_));
}

bool RvectorLearner::CreateLearnerDir() {
  const std::string root =
      ModelTree::LearnDir(dataDir_, userId_) + ModelTree::TextTypeDir(textDirParser_, text_);
  InitDir(root);
  templateDir_ = root + Constants::TEMPLATE_DIR;
  if (!FileUtil::CreateRecursiveDir(root) ||
      MakeDirs({trainPcmPathInfo_.trainHighDir, trainPcmPathInfo_.trainLowDir,
                trainPcmPathInfo_.testDir, backups_.Dir(), templateDir_}) != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("create learner dir failed");
    return false;
  }
  ZUN_LOGI("modelDir:%{public}s", templateDir_);
  return true;
}

uint32_t RvectorLearner::GetPcmBufferIndex(const PcmBufferList& buffers) const {
  const auto found = std::ranges::find(buffers, text_, ModelTree::TextOf);
  return found != buffers.end() ? static_cast<uint32_t>(found - buffers.begin()) : kNoBuffer;
}

bool RvectorLearner::CheckNeedLearn() const {
  const int32_t limit = autoLearnerConfig_.learnFrequencyControl;
  return autoLearnerConfig_.modelConfigNum > 0 &&
         (limit == kNoLearnLimit || std::cmp_less(learnModelCnt_, limit));
}

// ---- Models ----

ErrorCode RvectorLearner::SaveModel(const std::shared_ptr<IModel>& model,
                                    LearnModelType /*learnType*/) {
  auto* const learned = dynamic_cast<XvectorModel*>(model.get());
  if (learned == nullptr || autoLearnerConfig_.modelConfigNum == 0) return ERROR_CODE_FAILED;
  learned->textIndex = ModelTree::TextSlot(textDirParser_, text_);
  learned->userIndex = userIndex_;
  learned->name = Speech::Utils::TimeUtil::GetCurrTimeUs() + ".pb";
  const bool saved =
      autoLearnerConfig_.algModelInSafeZone ? SaveTaModel(*learned) : SaveLocalModel(*learned);
  return saved ? ERROR_CODE_SUCCESS : ERROR_CODE_FAILED;
}

bool RvectorLearner::SaveLocalModel(XvectorModel& model) {
  const std::vector<std::string> surplus = OldestNames(autoLearnerConfig_.modelConfigNum - 1);
  const auto record = [&] {
    return std::ranges::all_of(surplus, [this](const auto& name) { return Unlist(name); }) &&
           List(model.name) && CountLearning();
  };
  const bool saved =
      model.Save(templateDir_ + model.name) == ERROR_CODE_SUCCESS && registry_->Commit(record);
  DeleteUnlistedFiles();
  return saved;
}

bool RvectorLearner::SaveTaModel(XvectorModel& model) {
  // Room is made first: the trusted application has only so many places.
  if (!std::ranges::all_of(OldestNames(autoLearnerConfig_.modelConfigNum - 1),
                           [this](const auto& name) { return RemoveTaModel(name); }) ||
      !registry_->Commit([&] { return List(model.name); })) {
    return false;
  }
  if (model.Save("") != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("model save failed");
  } else if (registry_->Commit([this] { return CountLearning(); })) {
    return true;
  }
  RemoveTaModel(model.name);
  return false;
}

bool RvectorLearner::ClearLearnModels() {
  if (autoLearnerConfig_.algModelInSafeZone) {
    return std::ranges::all_of(LearnedNames(),
                               [this](const auto& name) { return RemoveTaModel(name); });
  }
  const bool cleared = registry_->Commit(
      [this] { return registry_->RemoveAllLearnModels(userId_, userIndex_, text_); });
  DeleteUnlistedFiles();
  return cleared;
}

// From the trusted application, and only then from the registry.
bool RvectorLearner::RemoveTaModel(const std::string& name) {
  IZunCa* const zunCa = ZunCaFactory::GetZunCa();
  if (zunCa == nullptr) {
    ZUN_LOGE("Get zun ca instance failed");
    return false;
  }
  const ModelCommInfo descriptor{.algType = ALG_TYPE_RVECTOR,
                                 .textIndex = ModelTree::TextSlot(textDirParser_, text_),
                                 .userIndex = userIndex_};
  return zunCa->RemoveTAModel(name, descriptor) == ERROR_CODE_SUCCESS &&
         registry_->Commit([&] { return Unlist(name); });
}

// Models that were dropped, and any that a crash or a failure kept from being listed.
void RvectorLearner::DeleteUnlistedFiles() const {
  const std::vector<std::string> listed = LearnedNames();
  for (const auto& name : FileUtil::GetDirFiles(templateDir_).value_or(listed)) {
    if (std::ranges::find(listed, name) == listed.end()) FileUtil::DeleteFile(templateDir_ + name);
  }
}

// ---- The registry ----

std::vector<std::string> RvectorLearner::LearnedNames() const {
  return registry_->GetModelNameList(userId_, userIndex_, text_, MODEL_TYPE_LEARN);
}

// All but the newest `keep`, by the registry's order: unlike the names, it owes nothing to the
// clock.
std::vector<std::string> RvectorLearner::OldestNames(size_t keep) const {
  std::vector<std::string> names = LearnedNames();
  names.resize(names.size() - std::min(names.size(), keep));
  return names;
}

bool RvectorLearner::List(const std::string& name) {
  return registry_->AddOneModel(userId_, userIndex_, name, text_, MODEL_TYPE_LEARN);
}

bool RvectorLearner::Unlist(const std::string& name) {
  return registry_->RemoveOneModel(userId_, userIndex_, text_, name, MODEL_TYPE_LEARN);
}

bool RvectorLearner::CountLearning() {
  return registry_->SetLearnModelCnt(userId_, userIndex_, text_,
                                     registry_->GetLearnModelCnt(userId_, userIndex_, text_) + 1);
}

}  // namespace Tonmerk::Zun
