// The client's life cycle, and the commands of the "ghmm" session.
#include "backend/tee/zun_ca.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <new>

#include "backend/tee/ta_command.h"
#include "backend/tee/zun_ca_convert.h"
#include "config/constants.h"
#include "platform/log.h"
#include "utils/make_shared.h"

namespace Tonmerk::Zun {
namespace {

constexpr const char* kLogTag = kZunCaLogTag;

TEEC_Value Value(int64_t a, int64_t b) {
  return {static_cast<uint32_t>(a), static_cast<uint32_t>(b)};
}

bool InvokeOrLog(TaCommand& command) {
  if (command.Invoke()) return true;
  ZUN_LOGE(
      "TEEC invoke command failed, cmd: %{public}d, result: 0x%{public}x, origin: 0x%{public}x",
      command.Id(), command.Result(), command.Origin());
  return false;
}

}  // namespace

IZunCa* ZunCaFactory::GetZunCa() { return ZunCa::GetInstance(); }

ZunCa* ZunCa::GetInstance() {
  static std::mutex mutex;
  static ZunCa* instance = nullptr;
  const std::scoped_lock lock(mutex);
  if (instance == nullptr) instance = new (std::nothrow) ZunCa;
  if (instance == nullptr) ZUN_LOGE("New zun ca instance failed");
  return instance;
}

ErrorCode ZunCa::InitializeContext(const std::string& taPath) {
  ZUN_LOGI("Initialize context enter");
  if (connection_.InitializeContext() != ERROR_CODE_SUCCESS) return ERROR_CODE_FAILED;
  if (taPath.empty()) {
    ZUN_LOGI("ta path is empty, use default");
  } else {
    ZUN_LOGI("not use specific ta path, avoid for oversea");
  }
  ZUN_LOGI("Initialize context succ");
  return ERROR_CODE_SUCCESS;
}

void ZunCa::FinalizeContext() {
  ZUN_LOGI("Finalize context enter");
  connection_.FinalizeContext();
  ZUN_LOGI("Finalize context exit");
}

ErrorCode ZunCa::OpenContextSession() { return connection_.OpenSessions(); }

void ZunCa::CloseContextSession() { connection_.CloseSessions(); }

bool ZunCa::CheckFileExist(const std::string& name, int32_t algType, int32_t modelType) {
  return AskWhetherStored(name, algType, modelType).value_or(false);
}

bool ZunCa::IsAbsent(const std::string& name, int32_t algType, int32_t modelType) {
  return !AskWhetherStored(name, algType, modelType).value_or(true);
}

std::optional<bool> ZunCa::AskWhetherStored(const std::string& name, int32_t algType,
                                            int32_t modelType) {
  if (name.empty()) {
    ZUN_LOGE("File is empty");
    return std::nullopt;
  }
  int32_t answer = 0;
  TaCommand command(connection_, TA_SESSION_GHMM, TA_GHMM_CMD_CHECK_FILE_EXIST);
  command.SetName(name);
  command.SetValue(1, Value(algType, modelType));
  command.SetOutput(3, WritableBytesOf(answer));
  if (!command.Invoke()) {
    ZUN_LOGE("TEEC invoke command failed, result: 0x%{public}x, origin: 0x%{public}x",
             command.Result(), command.Origin());
    ZUN_LOGE("Check file exist failed");
    return std::nullopt;
  }
  return static_cast<uint8_t>(answer) != 0;  // The answer is a flag in the low byte.
}

ErrorCode ZunCa::LoadTAModel(const std::string& name, int32_t algType, int32_t modelType,
                             uint32_t dimension) {
  if (name.empty()) {
    ZUN_LOGE("Model name is empty");
    return ERROR_CODE_FAILED;
  }
  int32_t loaded = 0;
  TaCommand command(connection_, TA_SESSION_GHMM, TA_GHMM_CMD_LOAD_TA_MODEL);
  command.SetName(name);
  command.SetValue(1, Value(algType, 0));
  command.SetValue(2, Value(modelType, dimension));
  command.SetOutput(3, WritableBytesOf(loaded));
  if (!InvokeOrLog(command) || loaded == 0) {
    ZUN_LOGE("Load ta model failed, exit");
    return ERROR_CODE_FAILED;
  }
  return ERROR_CODE_SUCCESS;
}

ErrorCode ZunCa::RemoveTAModel(const std::string& name, const ModelCommInfo& descriptor) {
  if (name.empty()) {
    ZUN_LOGE("Model name is empty or modelCommInfo is nullptr");
    return ERROR_CODE_FAILED;
  }
  TaCommand command(connection_, TA_SESSION_GHMM, TA_GHMM_CMD_REMOVE_TA_MODEL);
  command.SetName(name);
  command.SetValue(1, ZunCaConvert::PackDescriptor(descriptor));
  if (!InvokeOrLog(command)) {
    ZUN_LOGE("Remove ta model failed, exit");
    return ERROR_CODE_FAILED;
  }
  return ERROR_CODE_SUCCESS;
}

std::optional<double> ZunCa::GmmGetScore(const std::string& name, double ubmLogLikelihood,
                                         const GmmInfo& ubm, const TopLists& topLists,
                                         const FeaturesInfo& features) {
  ZUN_LOGI("CA ghmm get score enter");
  const auto request = MakeSharedNoThrow<GmmCaInfo>();
  if (!request) {
    ZUN_LOGE("Make shared world info failed");
    return std::nullopt;
  }
  if (!ZunCaConvert::GmmInfoConvertBuffer(ubm, topLists, features, *request)) return std::nullopt;
  request->ubmLogLikelihood = ubmLogLikelihood;

  const bool isLearned = name.find(Constants::ENROLL_MODEL_NAME) == std::string::npos;
  double score = std::numeric_limits<double>::quiet_NaN();
  TaCommand command(connection_, TA_SESSION_GHMM, TA_GHMM_CMD_GMM_GET_SCORE);
  command.SetName(name);
  command.SetValue(1, Value(isLearned ? 1 : 0, 0));
  command.SetOutput(3, WritableBytesOf(score));
  if (!command.ShareInput(2, BytesOf(*request))) {
    ZUN_LOGE("Register world share memory failed");
    return std::nullopt;
  }
  if (!command.Invoke() || !std::isfinite(score)) {
    ZUN_LOGE("Get invoke command failed, result: 0x%{public}x, origin: 0x%{public}x",
             command.Result(), command.Origin());
    ZUN_LOGE("GMM score of %{public}s failed", name);
    return std::nullopt;
  }
  ZUN_LOGI("CA ghmm get score exit");
  return score;
}

ErrorCode ZunCa::GmmSaveModel(const std::string& name, const GmmInfo& model, int32_t modelType) {
  if (name.empty()) return ERROR_CODE_FAILED;
  const auto record = MakeSharedNoThrow<GmmModelInfo>();
  if (!record) {
    ZUN_LOGE("New model info failed");
    return ERROR_CODE_FAILED;
  }
  if (!ZunCaConvert::GmmInfoToGmmModelInfo(model, *record)) return ERROR_CODE_FAILED;

  TaCommand command(connection_, TA_SESSION_GHMM, TA_GHMM_CMD_GMM_SAVE_MODEL);
  command.SetName(name);
  command.SetValue(2, Value(0, modelType));
  if (!command.ShareInput(1, BytesOf(*record))) {
    ZUN_LOGE("Save register memory failed");
    return ERROR_CODE_FAILED;
  }
  if (!command.Invoke()) {
    ZUN_LOGE("Save invoke command failed, result: 0x%{public}x, origin: 0x%{public}x",
             command.Result(), command.Origin());
    return ERROR_CODE_FAILED;
  }
  return ERROR_CODE_SUCCESS;
}

std::optional<GmmInfo> ZunCa::GmmLoadModel(const std::string& name, int32_t modelType) {
  const auto record = MakeSharedNoThrow<GmmModelInfo>();
  if (!record) {
    ZUN_LOGE("Make shared ghmm model info failed");
    return std::nullopt;
  }
  TaCommand command(connection_, TA_SESSION_GHMM, TA_GHMM_CMD_GMM_LOAD_MODEL);
  command.SetName(name);
  command.SetValue(2, Value(0, modelType));
  if (!command.ShareOutput(1, WritableBytesOf(*record))) {
    ZUN_LOGE("Load register memory failed");
    return std::nullopt;
  }
  if (!command.Invoke()) {
    ZUN_LOGE(
        "TEEC invoke command failed, cmd: %{public}d, result: 0x%{public}x, origin: 0x%{public}x.",
        command.Id(), command.Result(), command.Origin());
    return std::nullopt;
  }
  std::optional<GmmInfo> model = ZunCaConvert::GmmModelInfoToGmmInfo(*record);
  if (!model) {
    ZUN_LOGE("Ghmm model convert failed");
    ZUN_LOGE("GMM %{public}s refused", name);
  }
  return model;
}

}  // namespace Tonmerk::Zun
