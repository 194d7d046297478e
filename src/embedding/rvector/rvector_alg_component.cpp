// Setting up, parameters and the current user.
#include "embedding/rvector/rvector_alg_component.h"

#include <utility>

#include "algorithm/algorithm_factory.h"
#include "config/constants.h"
#include "embedding/rvector/model_tree.h"
#include "platform/log.h"
#include "utils/meta_keys.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN RvectorAlgComponent";

// The pointer leads into the map and lasts only as long as the entry. One from FindModelConfig
// must not be kept across ClearAlgInfo, which empties that map.
template <typename Map>
const typename Map::mapped_type* GetInstByKey(const std::string& text, const Map& map) {
  const auto entry = map.find(text);
  if (entry != map.end()) return &entry->second;
  ZUN_LOG(kWarning, "ZUN IAlgComponent", "can not find inst");
  return nullptr;
}

}  // namespace

// The steps build on each other: the user store is given the parser and the text directories, and
// CreateInitAlg needs the engine configuration to tell which kind of algorithm the text calls for.
ErrorCode RvectorAlgComponent::Init(const ThresholdManagerMap& thresholdManagers,
                                    const AlgorithmConfig& config) {
  config_ = config;
  thresholdManagers_ = thresholdManagers;
  textDirs_.ParseTextDir(config.textDirMap);
  configParser_.emplace(config.modelDir, config.dataDir);
  // The callbacks capture this, so the component must stay at its address while users_ holds them.
  RvectorUserStore::TaReader reader{
      .enrolled = [this](
                      uint32_t index, const std::string& text,
                      const XvectorModel& model) { return ReadEnrolledInTa(index, text, model); },
      .own = [this](const std::string& text,
                    const XvectorModel& model) { return OwnScoreInTa(text, model); },
      .models = [this](uint32_t index) { return ReadModelsInTa(index); }};
  users_ = std::make_unique<RvectorUserStore>(config, *configParser_, textDirs_, std::move(reader));

  std::optional<EngineConfig> engineConfig = configParser_->GetEngineConfig(config.text);
  if (!engineConfig) {
    ZUN_LOGE("read engine config failed");
    return ERROR_CODE_CONFIG_INVALID;
  }
  engineConfig_ = std::move(*engineConfig);
  if (const ErrorCode result = users_->Init(); result != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("init models info failed");
    return result;
  }
  if (const ErrorCode result = CreateInitAlg(config.text, config.enrollNum);
      result != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("load scoring models failed");
    return result;
  }
  // Drops the model configuration that CreateInitAlg has just read, but not the algorithm held in
  // initAlgorithm_. InitTdAlg or InitTiAlg reads the configuration again when the text is named.
  ClearAlgInfo();
  return ERROR_CODE_SUCCESS;
}

// The phrase of Init is enrolled and scored only once InitAlgorithm names it, but its algorithm is
// made now, so that a scoring model that is missing or damaged fails Init as it does with every
// other scorer. InitAlgorithm then takes it up and hands it its configuration.
ErrorCode RvectorAlgComponent::CreateInitAlg(const std::string& text, uint32_t enrollNum) {
  if (text.empty()) return ERROR_CODE_SUCCESS;
  // A text that the engine does not process as a phrase falls back to the text-independent
  // algorithm. With TEXT_ALG_TYPE_TI, the phrase "hello" is filed under "Default"; with
  // TEXT_ALG_TYPE_TD it is filed under "hello".
  const bool independent = !CheckNeedProcess(engineConfig_.textAlgType, text);
  const std::string key = independent ? Constants::DEFAULT_TEXT : text;
  if (!ReadModelConfig(key)) {
    ZUN_LOGE("read model config failed");
    return ERROR_CODE_CONFIG_INVALID;
  }
  const ErrorCode result = CreateAlg(text, enrollNum, independent);
  // Takes the entry out of the map without copying it. FindAlgorithm does not see the algorithm
  // until CreateAlg puts it back.
  if (result == ERROR_CODE_SUCCESS) initAlgorithm_ = algorithms_.extract(key);
  return result;
}

// TEXT_ALG_TYPE_TD takes every text but "Default", TEXT_ALG_TYPE_TI takes "Default" alone, and
// other types take both kinds.
bool RvectorAlgComponent::CheckNeedProcess(TextAlgType type, const std::string& text) {
  if (type == TEXT_ALG_TYPE_TD) return !ModelTree::IsIndependent(text);
  return type != TEXT_ALG_TYPE_TI || ModelTree::IsIndependent(text);
}

// Stops at the first failure and undoes nothing. If the text-independent half fails, the phrase
// stays configured, and a second call passes over it and tries only the other half.
ErrorCode RvectorAlgComponent::InitAlgorithm(const std::string& tdText, const std::string& tiText,
                                             uint32_t enrollNum,
                                             const ThresholdManagerMap& thresholdManagers) {
  ZUN_LOGI("init algorithm, algType: %{public}d, textAlgType: %{public}d", engineConfig_.algType,
           engineConfig_.textAlgType);
  if (const ErrorCode result = InitTdAlg(tdText, enrollNum); result != ERROR_CODE_SUCCESS) {
    ZUN_LOGI("init td alg fail");
    return result;
  }
  if (const ErrorCode result = InitTiAlg(tiText, enrollNum); result != ERROR_CODE_SUCCESS) {
    ZUN_LOGI("init ti alg fail");
    return result;
  }
  // Merged only after both halves have succeeded. Managers under the same key are replaced, and
  // the others stay.
  for (const auto& [key, manager] : thresholdManagers) thresholdManagers_[key] = manager;
  ZUN_LOGI("init algorithm succ");
  return ERROR_CODE_SUCCESS;
}

ErrorCode RvectorAlgComponent::InitTdAlg(const std::string& text, uint32_t enrollNum) {
  if (text.empty()) {
    ZUN_LOGI("wakeup phrase is empty");
    return ERROR_CODE_SUCCESS;
  }
  // A repeated phrase returns here, so a different enrollNum has no effect until ClearAlgInfo has
  // emptied the set.
  if (configuredTexts_.contains(text)) {
    ZUN_LOGI("wakeup parse is already configured");
    return ERROR_CODE_SUCCESS;
  }
  if (CheckNeedProcess(engineConfig_.textAlgType, text)) {
    // Tested before anything is read or created, so a refused phrase leaves no configuration or
    // algorithm behind.
    if (config_.useSafeZone && !ModelTree::HasOwnTextSlot(textDirs_, text)) {
      ZUN_LOGE("wakeup phrase has no text slot in the ta");
      return ERROR_CODE_CONFIG_INVALID;
    }
    if (!ReadModelConfig(text)) {
      ZUN_LOGE("read dependent model config failed");
      return ERROR_CODE_CONFIG_INVALID;
    }
    if (const ErrorCode result = CreateAlg(text, enrollNum, /*isTextIndependent=*/false);
        result != ERROR_CODE_SUCCESS) {
      ZUN_LOGE("create td alg failed");
      return result;
    }
  }
  // Reached only on success, so a phrase that failed is tried afresh next time. A phrase that the
  // engine does not process is recorded as well, though it has no algorithm.
  configuredTexts_.insert(text);
  return ERROR_CODE_SUCCESS;
}

// The text itself only goes into the algorithm's configuration; model configuration and algorithm
// are both filed under "Default". Unlike a phrase, a repeated call gets as far as CreateAlg and so
// passes on a new enrollNum.
ErrorCode RvectorAlgComponent::InitTiAlg(const std::string& text, uint32_t enrollNum) {
  if (text.empty()) {
    ZUN_LOGI("ti phrase is empty");
    return ERROR_CODE_SUCCESS;
  }
  if (!CheckNeedProcess(engineConfig_.textAlgType, Constants::DEFAULT_TEXT)) {
    return ERROR_CODE_SUCCESS;
  }
  if (!modelConfigs_.contains(Constants::DEFAULT_TEXT) &&
      !ReadModelConfig(Constants::DEFAULT_TEXT)) {
    ZUN_LOGE("read independent model config failed");
    return ERROR_CODE_CONFIG_INVALID;
  }
  const ErrorCode result = CreateAlg(text, enrollNum, /*isTextIndependent=*/true);
  if (result != ERROR_CODE_SUCCESS) ZUN_LOGE("create ti alg failed");
  return result;
}

bool RvectorAlgComponent::ReadModelConfig(const std::string& text) {
  std::optional<XvectorModelConfig> modelConfig = configParser_->GetXvectorModelConfig(text);
  if (!modelConfig) return false;
  // Assigned only after a successful read, so a failure leaves an earlier entry for the text as it
  // was.
  modelConfigs_[text] = std::move(*modelConfig);
  return true;
}

// Finds the algorithm in one of three places: in the map, in the node set aside by Init, or newly
// made. The first two only receive the new configuration, which spares them a second Init.
ErrorCode RvectorAlgComponent::CreateAlg(const std::string& text, uint32_t enrollNum,
                                         bool isTextIndependent) {
  AlgorithmConfig config = config_;
  config.text = text;
  config.enrollNum = enrollNum;
  config.isTextIndependent = isTextIndependent;
  const std::string key = isTextIndependent ? Constants::DEFAULT_TEXT : text;
  const char* kind = isTextIndependent ? "ti" : "td";

  if (const auto existing = algorithms_.find(key); existing != algorithms_.end()) {
    ZUN_LOGI("%{public}s algorithm is already created", kind);
    existing->second->UpdateConfig(config);
    return ERROR_CODE_SUCCESS;
  }
  // The test for emptiness has to come first, as the key of an empty node handle must not be read.
  if (!initAlgorithm_.empty() && initAlgorithm_.key() == key) {
    initAlgorithm_.mapped()->UpdateConfig(config);
    // The lookup above has shown that the key is free, so the insertion takes the node. The handle
    // is empty afterwards, and this branch is taken once for each Init at most.
    algorithms_.insert(std::move(initAlgorithm_));
    return ERROR_CODE_SUCCESS;
  }
  std::shared_ptr<IAlgorithm> algorithm = AlgorithmFactory::CreateAlgorithm(ALG_TYPE_RVECTOR);
  if (!algorithm) {
    ZUN_LOGE("fail to alloc %{public}s alg", kind);
    return ERROR_CODE_NO_MEMORY;
  }
  if (algorithm->Init(config) != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("%{public}s algorithm init failed", kind);
    return ERROR_CODE_FAILED;
  }
  // Only an algorithm whose Init succeeded gets into the map, so those that FindAlgorithm returns
  // are initialised.
  algorithms_.emplace(key, std::move(algorithm));
  return ERROR_CODE_SUCCESS;
}

// The map keeps ownership. The result is null for a text without an algorithm, and callers must
// test for it.
IAlgorithm* RvectorAlgComponent::FindAlgorithm(const std::string& text) const {
  const auto* algorithm = GetInstByKey(text, algorithms_);
  if (algorithm == nullptr) ZUN_LOGE("algorithm is nullptr");
  return algorithm != nullptr ? algorithm->get() : nullptr;
}

const XvectorModelConfig* RvectorAlgComponent::FindModelConfig(const std::string& text) const {
  return GetInstByKey(text, modelConfigs_);
}

void RvectorAlgComponent::SetParameter(const MediaMeta& meta) {
  IAlgComponent::SetParameter(meta);
  // The current value serves as the default, so metadata without the key leaves the flag alone.
  aecFlag_ = meta.GetInt32WithDefault(MetaKey::kAecFlag, aecFlag_);
  if (auto userId = meta.GetStringWithDefault(MetaKey::kReenrollUserId, ""); !userId.empty()) {
    reEnrollUserId_ = std::move(userId);
  }
  // Comes last, so when the same metadata holds both the flag and a user id to re-enrol, the id
  // just stored is cleared again.
  if (meta.GetInt32WithDefault(MetaKey::kReenrollNewUserFlag, 0) != 0) ClearAlgInfo();
}

// Forgets the user and the configured texts but keeps the algorithms, their thresholds and the
// engine configuration. FindModelConfig finds nothing until InitAlgorithm names the texts again,
// which then reuses the algorithms through UpdateConfig.
void RvectorAlgComponent::ClearAlgInfo() {
  ZUN_LOGI("clear alg info enter");
  AbandonEnrollment();
  curUserId_.clear();
  reEnrollUserId_.clear();
  modelConfigs_.clear();
  configuredTexts_.clear();
}

// The optional is filled on every path: a default ZunUserInfo, not an empty optional, says that
// there is no current user or that the user has no models.
std::optional<ZunUserInfo> RvectorAlgComponent::GetCurUserInfo() const {
  const UserModel* user = users_->Table().GetUserModel(curUserId_);
  if (user == nullptr || user->models.empty()) return ZunUserInfo{};
  return ZunUserInfo{user->id, curUserId_};
}

bool RvectorAlgComponent::RemoveUser(const std::string& userId) {
  // An empty id must not get through as a user: ModelTree::EnrollDir would turn it into the
  // directory above all users.
  if (userId.empty()) {
    ZUN_LOGI("delete user id is empty");
    return false;
  }
  return users_->RemoveUser(userId);
}

}  // namespace Tonmerk::Zun
