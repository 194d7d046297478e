// The commands of the "ivector" session.
#include <algorithm>
#include <cmath>

#include "backend/tee/ta_command.h"
#include "backend/tee/zun_ca.h"
#include "backend/tee/zun_ca_convert.h"
#include "platform/log.h"
#include "utils/make_shared.h"

namespace Tonmerk::Zun {
namespace {

constexpr const char* kLogTag = kZunCaLogTag;

constexpr size_t kMinMsDim = 50;

// Runs one of the three scoring commands, sending the first `sentSize` bytes of `request`.
// `failure` opens the warning about a command that failed.
bool Score(TaConnection& connection, IvectorTaCommand id, std::span<const float> test,
           std::span<const std::byte> request, size_t sentSize, std::span<std::byte> reply,
           const char* failure = "Get invoke failed") {
  TaCommand command(connection, TA_SESSION_IVECTOR, id);
  const std::array shared = {command.ShareInput(1, std::as_bytes(test)),
                             command.ShareInput(2, request), command.ShareOutput(3, reply)};
  if (const auto failures = static_cast<int>(std::ranges::count(shared, false)); failures > 0) {
    ZUN_LOGE("Init shared memory failed, ret: %{public}d", -failures);
    return false;
  }
  command.Shorten(2, sentSize);
  if (!command.Invoke()) {
    ZUN_LOGW("%{public}s, ret: 0x%{public}x, origin: 0x%{public}x", failure, command.Result(),
             command.Origin());
    return false;
  }
  return true;
}

void ReplaceNonFinite(std::span<double> scores, double noScore) {
  std::ranges::replace_if(
      scores, [](double score) { return !std::isfinite(score); }, noScore);
}

}  // namespace

ErrorCode ZunCa::XvectorSaveModel(const std::string& name, XvectorInfo info,
                                  const ModelCommInfo& descriptor) {
  if (info.empty()) return ERROR_CODE_FAILED;
  const std::vector<std::byte> buffer = ZunCaConvert::XvectorInfoToBuffer(info);
  TaCommand command(connection_, TA_SESSION_IVECTOR, TA_IVECTOR_CMD_XVECTOR_SAVE_MODEL);
  command.SetName(name);
  command.SetValue(2, ZunCaConvert::PackDescriptor(descriptor));
  if (!command.ShareInput(1, buffer)) {
    ZUN_LOGE("Ivector save model register memory failed");
    return ERROR_CODE_FAILED;
  }
  if (!command.Invoke()) {
    ZUN_LOGE("Ivector save invoke command failed, result: 0x%{public}x, origin: 0x%{public}x",
             command.Result(), command.Origin());
    return ERROR_CODE_FAILED;
  }
  return ERROR_CODE_SUCCESS;
}

std::optional<std::vector<std::vector<float>>> ZunCa::XvectorLoadModel(const std::string& name,
                                                                       size_t dimension) {
  if (dimension > XvectorLoadEntry::kMaxDim) {
    ZUN_LOGE("Ivector load dimension is too large: %{public}zu", dimension);
    return std::nullopt;
  }
  const auto reply = MakeSharedNoThrow<XvectorLoadReply>();
  if (!reply) {
    ZUN_LOGE("New ivector ca info failed");
    return std::nullopt;
  }
  TaCommand command(connection_, TA_SESSION_IVECTOR, TA_IVECTOR_CMD_XVECTOR_LOAD_MODEL);
  command.SetName(name);
  if (!command.ShareOutput(1, WritableBytesOf(*reply))) {
    ZUN_LOGE("Ivector load register memory failed");
    return std::nullopt;
  }
  if (!command.Invoke()) {
    ZUN_LOGE(
        "Ivector load invoke command failed, cmd: %{public}d, result: 0x%{public}x, origin: "
        "0x%{public}x",
        command.Id(), command.Result(), command.Origin());
    return std::nullopt;
  }
  std::vector<std::vector<float>> vectors;
  for (const XvectorLoadEntry& entry : *reply) {
    if (entry.valid != 0) vectors.emplace_back(entry.values, entry.values + dimension);
  }
  return vectors;
}

std::optional<XvectorScores> ZunCa::XvectorGetScore(std::span<const float> test,
                                                    const XvectorModelInfo& request) {
  ZUN_LOGI("CA ivector get score enter");
  const size_t sentSize = request.scoreAlgType == kTaCosineScoring
                              ? sizeof(request)
                              : offsetof(XvectorModelInfo, scoreAlgType);
  XvectorScores scores;
  scores.fill(kEmptyXvectorSlot);
  const bool scored = Score(connection_, TA_IVECTOR_CMD_XVECTOR_GET_SCORE, test, BytesOf(request),
                            sentSize, WritableBytesOf(scores));
  ZUN_LOGI("CA ivector get score exit");
  if (!scored) return std::nullopt;
  ReplaceNonFinite(scores, kEmptyXvectorSlot);
  return scores;
}

std::optional<RvectorScores> ZunCa::RvectorGetScore(std::span<const float> test,
                                                    const RvectorInfo& request) {
  ZUN_LOGI("CA rvector get score enter");
  RvectorScores users{};
  const bool scored = Score(connection_, TA_IVECTOR_CMD_RVECTOR_GET_SCORE, test, BytesOf(request),
                            sizeof(request), WritableBytesOf(users));
  ZUN_LOGI("CA rvector get score exit");
  if (!scored) return std::nullopt;
  for (RvectorScoreInfo& user : users) {
    for (auto& textSlot : user.scores) ReplaceNonFinite(textSlot, 0.0);
  }
  return users;
}

ErrorCode ZunCa::RemoveRvectorUser(uint32_t userIndex) {
  TaCommand command(connection_, TA_SESSION_IVECTOR, TA_IVECTOR_CMD_REMOVE_RVECTOR_USER);
  command.SetValue(0, {.a = userIndex});
  if (!command.Invoke()) {
    ZUN_LOGE("TEEC invoke command failed, result: 0x%{public}x, origin: 0x%{public}x",
             command.Result(), command.Origin());
    ZUN_LOGE("remove rvector user failed, exit");
    return ERROR_CODE_FAILED;
  }
  return ERROR_CODE_SUCCESS;
}

ErrorCode ZunCa::SaveRvectorMsModel(const std::string& name, XvectorInfo info,
                                    const ModelCommInfo& descriptor) {
  const auto record = info.size() >= kMinMsDim
                          ? ZunCaConvert::IvectorModelConvertToCaInfo(name, info, descriptor)
                          : std::nullopt;
  if (!record) {
    ZUN_LOGE("Save ivector ms model failed, invalid params");
    return ERROR_CODE_FAILED;
  }
  ZUN_LOGI("Save ivector ms model enter");
  TaCommand command(connection_, TA_SESSION_IVECTOR, TA_IVECTOR_CMD_SAVE_RVECTOR_MS_MODEL);
  if (!command.ShareInput(0, BytesOf(*record))) {
    ZUN_LOGE("Ivector save model register memory failed");
    return ERROR_CODE_FAILED;
  }
  if (!command.Invoke()) {
    ZUN_LOGE(
        "Save ivector ms model invoke command failed, result: 0x%{public}x, origin: 0x%{public}x",
        command.Result(), command.Origin());
    return ERROR_CODE_FAILED;
  }
  ZUN_LOGI("Save ivector ms model succ");
  return ERROR_CODE_SUCCESS;
}

ErrorCode ZunCa::RemoveRvectorMsModel(const std::string& name, const ModelCommInfo& descriptor) {
  if (!ZunCaConvert::IsValidMsModelName(name)) {
    ZUN_LOGE("Remove ivector ms model failed, invalid params");
    return ERROR_CODE_FAILED;
  }
  ZUN_LOGI("remove ivector ms model enter");
  const ModelCommCaInfo record = ZunCaConvert::ConvertToModelCommCaInfo(name, descriptor);
  TaCommand command(connection_, TA_SESSION_IVECTOR, TA_IVECTOR_CMD_REMOVE_RVECTOR_MS_MODEL);
  if (!command.ShareInput(0, BytesOf(record))) {
    ZUN_LOGE("Ivector save model comm info register memory failed");
    return ERROR_CODE_FAILED;
  }
  if (!command.Invoke()) {
    ZUN_LOGE(
        "Remove ivector ms model failed, TEEC invoke command failed, result: 0x%{public}x, origin: "
        "0x%{public}x",
        command.Result(), command.Origin());
    ZUN_LOGE("remove ivector ms model failed");
    return ERROR_CODE_FAILED;
  }
  ZUN_LOGI("remove ivector ms model succ");
  return ERROR_CODE_SUCCESS;
}

std::shared_ptr<RvectorMsCaScoreInfo> ZunCa::RvectorMsGetScore(std::span<const float> test,
                                                               const RvectorInfo& request) {
  ZUN_LOGI("CA ivector ms get score enter");
  auto reply = MakeSharedNoThrow<RvectorMsCaScoreInfo>();
  if (!reply) {
    ZUN_LOGE("CA ivector ms get score failed, alloc ivector ms score failed");
    return nullptr;
  }
  if (!Score(connection_, TA_IVECTOR_CMD_RVECTOR_MS_GET_SCORE, test, BytesOf(request),
             sizeof(request), WritableBytesOf(*reply),
             "ivector ms get score failed, invoke failed")) {
    return nullptr;
  }
  reply->count = std::min<uint32_t>(reply->count, RvectorMsCaScoreInfo::kMaxEntries);
  for (RvectorMsCaScoreInfo::Entry& entry : reply->entries) {
    if (!std::isfinite(entry.score)) entry = {};
  }
  ZUN_LOGI("CA ivector ms get score succ");
  return reply;
}

}  // namespace Tonmerk::Zun
