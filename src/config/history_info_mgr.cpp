#include "config/history_info_mgr.h"

#include <cfloat>
#include <span>

#include "config/constants.h"
#include "config/instance_table.h"
#include "config/json_access.h"
#include "platform/log.h"
#include "utils/make_shared.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;

constexpr char kLogTag[] = "ZUN HistoryInfoMgr";

constexpr const char* kVerifyKeys[] = {VERSION,       STATE_FROM,   STATE_TO,
                                       GENDER_RESULT, GENDER_SCORE, GENDER_THRESHOLD};
constexpr const char* kVerifyAlgKeys[] = {ENROLL_MODEL_SCORE,    ENROLL_MODEL_THRESHOLD,
                                          LEARN_MODEL_SCORE,     LEARN_MODEL_SCORE_LIST,
                                          LEARN_MODEL_THRESHOLD, THRESHOLD_STRATEGY_TYPE};
constexpr const char* kVerifyXvectorKeys[] = {NPU_COMPUTE_RESULT,
                                              NPU_ERROR_TIMES,
                                              NPU_NORMAL_TIMES,
                                              NPU_SYNC_ERROR_TIMES,
                                              NPU_SYNC_NORMAL_TIMES,
                                              NPU_SYNC_RUN_TIME_OUT,
                                              NPU_SYNC_RET,
                                              LEARN_CACHE_MODEL_SCORE,
                                              MODEL_NUM,
                                              SEN};

constexpr const char* kLearnKeys[] = {SNR, HIGH_CONFIDENCE_RESULT};
constexpr const char* kLearnAlgKeys[] = {
    ENROLL_MODEL_SCORE, LEARN_MODEL_SCORE, LATEST_LEARN_RESULT, TRAIN_PCM_UPDATE_TIME,
    TRAIN_HIGH_PCM_NUM, TRAIN_LOW_PCM_NUM, LEARN_TIMES,         LEARN_MODEL_UPDATE_TIMES};
constexpr const char* kLearnGmmKeys[] = {
    TEST_PCM_ON_NEW_MODEL_SCORES,   TEST_PCM_ON_ENROLL_MODEL_SCORES,
    TEST_PCM_ON_LEARN_MODEL_SCORES, ENROLL_PCM_ON_NEW_MODEL_SCORES,
    TEST_PCM_UPDATE_TIME,           TEST_PCM_NUM};
constexpr const char* kLearnXvectorKeys[] = {LEARN_CACHE_MODEL_SCORE, ALG_PCM_NUM, ASR_PCM_NUM,
                                             ALG_PCM_UPDATE, ASR_PCM_UPDATE};

constexpr const char* kStateKeys[] = {ZUN_L1_ORIGINAL_STATE, ZUN_L2_ORIGINAL_STATE,
                                      ZUN_L3_ORIGINAL_STATE, ZUN_L1_CURRENT_STATE,
                                      ZUN_L2_CURRENT_STATE,  ZUN_L3_CURRENT_STATE};
constexpr const char* kModelPathKeys[] = {TEMPLATE_MODEL_PATH, TEMPLATE_CACHE_MODEL_PATH,
                                          LEARN_MODEL_PATH, HIGH_ALG_MODEL_PATH,
                                          HIGH_ASR_MODEL_PATH};

std::string HistoryPath(const std::string& dataDir) {
  return dataDir + ZUN_DIR + HISTORY_FILE_NAME;
}

std::string AlgNodeName(AlgType type) { return "AlgType_" + std::to_string(type); }

bool HasNode(const Json::Value& parent, std::string_view name) {
  return MemberOf(parent, name).isObject();
}

void Seed(Json::Value& node, std::span<const char* const> keys) {
  for (const char* key : keys) node[key] = NOT_MEASURED;
}

void SetFields(Json::Value& node, HistoryInfoMgr::Fields fields) {
  for (const auto& [key, value] : fields) node[std::string(key)] = value;
}

template <typename T>
T NumberOf(const Json::Value& value) {
  try {
    return value.as<T>();
  } catch (const Json::LogicError&) {
    ZUN_LOGE("json logic error");
    return 0;
  }
}

bool CheckNames(std::string_view node, std::string_view key) {
  if (!node.empty() && !key.empty()) return true;
  ZUN_LOGE("node or sub-key is invalid");
  return false;
}

}  // namespace

HistoryInfoMgr::WriteBatch::WriteBatch(std::shared_ptr<HistoryInfoMgr> history)
    : history_(std::move(history)) {
  if (history_) ++history_->openBatches_;
}

HistoryInfoMgr::WriteBatch::~WriteBatch() {
  if (!history_) return;
  // In this order: a Flush that still saw the batch open has made its changes before this write.
  --history_->openBatches_;
  history_->FlushNow();
}

std::shared_ptr<HistoryInfoMgr> HistoryInfoMgr::GetInst(const std::string& dataDir) {
  if (dataDir.empty()) return nullptr;
  const std::string path = HistoryPath(dataDir);
  std::shared_ptr<HistoryInfoMgr> history = InstanceTable<HistoryInfoMgr>::Instance().Get(
      path, [&path] { return MakeSharedNoThrow<HistoryInfoMgr>(path); });
  if (!history) ZUN_LOGE("can not create json history info file");
  return history;
}

void HistoryInfoMgr::ReleaseSelf(const std::string& dataDir) {
  InstanceTable<HistoryInfoMgr>::Instance().Release(HistoryPath(dataDir));
}

HistoryInfoMgr::HistoryInfoMgr(std::string filePath)
    : document_(std::move(filePath), JsonDocument::Kind::kStatistics) {
  ReLoad();
}

bool HistoryInfoMgr::Flush() { return openBatches_ > 0 || FlushNow(); }

bool HistoryInfoMgr::FlushNow() {
  if (document_.Flush()) return true;
  ZUN_LOGE("Write json file failed");
  return false;
}

void HistoryInfoMgr::ReLoad() {
  switch (document_.Load()) {
    case JsonDocument::LoadResult::kCreated:
      break;
    case JsonDocument::LoadResult::kUnreadable:
      ZUN_LOGE("Open json file failed");
      break;
    case JsonDocument::LoadResult::kDamaged:
      ZUN_LOGE("Parse json file failed: %{public}s: %{public}s; it is set aside at the next write",
               document_.Path(), document_.Damage());
      [[fallthrough]];
    case JsonDocument::LoadResult::kLoaded:
      ZUN_LOGI("Load history info file succ");
      break;
  }
}

void HistoryInfoMgr::Clear() {
  document_.Clear();
  Flush();
}

Json::Value HistoryInfoMgr::GetNode(std::string_view node) const {
  return MemberOf(*document_.Read(), node);
}

std::string HistoryInfoMgr::ReadSubRoot(std::string_view node) const {
  const auto root = document_.Read();
  const Json::Value* member = FindMember(*root, node);
  return member != nullptr ? member->toStyledString() : std::string();
}

int32_t HistoryInfoMgr::ReadInt(std::string_view key) const {
  return NumberOf<int32_t>(GetNode(key));
}

int64_t HistoryInfoMgr::ReadLong(std::string_view key) const {
  return NumberOf<int64_t>(GetNode(key));
}

void HistoryInfoMgr::WriteInt(std::string_view key, int32_t value) { WriteLong(key, value); }

void HistoryInfoMgr::WriteLong(std::string_view key, int64_t value) {
  (*document_.Edit())[std::string(key)] = value;
}

std::string HistoryInfoMgr::ReadStr(std::string_view node, std::string_view key) const {
  return TextOf(ReadNodeKey(node, key));
}

Json::Value HistoryInfoMgr::ReadNodeKey(std::string_view node, std::string_view key) const {
  if (!CheckNames(node, key)) return {};
  return MemberOf(MemberOf(*document_.Read(), node), key);
}

void HistoryInfoMgr::WriteStr(std::string_view node, std::string_view key,
                              const std::string& value) {
  UpdateNode(node, {{key, value}});
}

void HistoryInfoMgr::WriteNodeKey(std::string_view node, std::string_view key,
                                  const Json::Value& value) {
  if (!CheckNames(node, key)) return;
  UpdateNode(node, {{key, value}});
  Flush();
}

void HistoryInfoMgr::UpdateNode(std::string_view node, Fields fields) {
  EditNode(node, [&fields](Json::Value& value) { SetFields(value, fields); });
}

void HistoryInfoMgr::EditNode(std::string_view node, const NodeEditor& edit) {
  edit(EnsureMember(*document_.Edit(), node));
}

Json::Value HistoryInfoMgr::ReadAlgKey(std::string_view node, AlgType type,
                                       std::string_view key) const {
  const auto root = document_.Read();
  return MemberOf(MemberOf(MemberOf(*root, node), AlgNodeName(type)), key);
}

std::string HistoryInfoMgr::ReadAlgStr(std::string_view node, AlgType type,
                                       std::string_view key) const {
  return TextOf(ReadAlgKey(node, type, key));
}

void HistoryInfoMgr::UpdateAlgNode(std::string_view node, AlgType type, Fields fields) {
  EditAlgNode(node, type, [&fields](Json::Value& value) { SetFields(value, fields); });
}

void HistoryInfoMgr::EditAlgNode(std::string_view node, AlgType type, const NodeEditor& edit) {
  EditNode(node, [&](Json::Value& parent) { edit(EnsureMember(parent, AlgNodeName(type))); });
}

float HistoryInfoMgr::ReadEnergy(std::string_view key) const {
  return NumberOf<float>(ReadNodeKey(ENERGY, key));
}

void HistoryInfoMgr::WriteEnergy(std::string_view key, float value) {
  UpdateNode(ENERGY, {{key, value}});
}

void HistoryInfoMgr::ClearEnergy() {
  const auto root = document_.Edit();
  const float average = ReadEnergy(AVG_ENERGY_PREFIX);
  root->removeMember(ENERGY);
  if (average > FLT_EPSILON) (*root)[ENERGY][AVG_ENERGY_PREFIX] = average;
}

void HistoryInfoMgr::WritePcmFilterInfo(AlgType type, std::string_view key,
                                        const Json::Value& value) {
  if (type != ALG_TYPE_GMM) UpdateAlgNode(FILTER_INFO, ALG_TYPE_XVECTOR, {{key, value}});
}

void HistoryInfoMgr::DeletePcmFilterInfo(AlgType type, std::string_view key) {
  if (type == ALG_TYPE_GMM) return;
  EditAlgNode(FILTER_INFO, ALG_TYPE_XVECTOR,
              [key](Json::Value& node) { node.removeMember(std::string(key)); });
}

void HistoryInfoMgr::InitZunInfo(AlgType type) {
  EditNode(PELMOR_ZUN_INFO, [type](Json::Value& node) {
    if (!HasNode(node, AlgNodeName(type))) {
      Json::Value& algNode = EnsureMember(node, AlgNodeName(type));
      Seed(algNode, kVerifyAlgKeys);
      if (type == ALG_TYPE_XVECTOR) Seed(algNode, kVerifyXvectorKeys);
    }
    if (!node.isMember(VERSION)) Seed(node, kVerifyKeys);
  });
}

void HistoryInfoMgr::InitAutoLearnInfo(AlgType type) {
  EditNode(PELMOR_LEARN_INFO, [type](Json::Value& node) {
    if (HasNode(node, AlgNodeName(type))) return;
    Seed(node, kLearnKeys);
    Json::Value& algNode = EnsureMember(node, AlgNodeName(type));
    Seed(algNode, kLearnAlgKeys);
    if (type == ALG_TYPE_GMM) Seed(algNode, kLearnGmmKeys);
    if (type == ALG_TYPE_XVECTOR) Seed(algNode, kLearnXvectorKeys);
  });
}

void HistoryInfoMgr::InitZunStateInfo() {
  const auto root = document_.Edit();
  if (!HasNode(*root, ZUN_INFO)) Seed(EnsureMember(*root, ZUN_INFO), kStateKeys);
}

void HistoryInfoMgr::InitCaPath() {
  const auto root = document_.Edit();
  if (HasNode(*root, AUTOLEARN_INFO)) return;
  Seed(EnsureMember(*root, AUTOLEARN_INFO)[AlgNodeName(ALG_TYPE_XVECTOR)], kModelPathKeys);
}

}  // namespace Tonmerk::Zun
