#include "config/config_parser.h"

#include <exception>

#include <json/value.h>

#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "config/json_parser.h"
#include "config/txt_parser.h"
#include "platform/log.h"
#include "utils/crypt.h"
#include "utils/file_util.h"
#include "utils/path_check.h"
#include "utils/string_util.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::FileUtil;

constexpr char kLogTag[] = "ZUN ConfigParser";

constexpr char kJsonFile[] = "zun_domainDict_03.dat";
constexpr char kEncryptedLegacyFile[] = "zun_domainDict_02.dat";
// In order of preference.
constexpr const char* kFileNames[] = {kJsonFile, kEncryptedLegacyFile, "lib_9_0_ZUN.ini",
                                      "libZUN.ini"};

// The folder of the history's region. Nothing for a region that would lead out of `configDir`.
std::optional<std::string> GetRegionDir(const std::string& configDir, const std::string& dataDir) {
  const std::shared_ptr<HistoryInfoMgr> history = HistoryInfoMgr::GetInst(dataDir);
  const std::string region =
      history ? history->ReadStr(Constants::ENG_INFO, Constants::SET_AREA) : std::string();
  if (region.empty()) return configDir;
  if (Speech::Utils::IsSafeSubPath(region)) return configDir + "/" + region + "/";
  ZUN_LOGE("region is not a folder of the configuration directory");
  return std::nullopt;
}

std::string GetConfigFileName(const std::string& dir) {
  for (const char* name : kFileNames) {
    if (FileUtil::FileExist(dir + name)) return name;
  }
  ZUN_LOGE("No config file");
  return {};
}

// An encrypted file has no mark of its own: a JSON file is taken for one when it does not parse.
bool NeedDecrypt(const std::string& dir, const std::string& fileName) {
  if (fileName != kJsonFile) return fileName == kEncryptedLegacyFile;
  Json::Value root;
  return !Speech::Utils::StringUtil::ParseJsonFile(dir + fileName, root);
}

std::string PlainCopyPath(const std::string& dataDir, const std::string& fileName) {
  return dataDir + Constants::ZUN_DIR + fileName;
}

}  // namespace

ConfigParser::ConfigParser(const std::string& configDir, const std::string& dataDir) {
  std::string path;
  if (const std::optional<std::string> dir = GetRegionDir(configDir, dataDir)) {
    fileName_ = GetConfigFileName(*dir);
    path = *dir + fileName_;
    if (NeedDecrypt(*dir, fileName_)) {
      const std::string copy = PlainCopyPath(dataDir, fileName_);
      // A failure shows in every request, as a file that cannot be read.
      if (!FileUtil::FileExist(copy)) Speech::Utils::Crypt().Decrypt(path, copy);
      path = copy;
    }
  }
  if (fileName_ == kJsonFile) {
    parser_ = std::make_shared<JsonParser>(path);
  } else {
    parser_ = std::make_shared<TxtParser>(path);
  }
}

void ConfigParser::RemovePlainCopies(const std::string& dataDir) {
  for (const char* name : {kEncryptedLegacyFile, kJsonFile}) {
    FileUtil::DeleteFile(PlainCopyPath(dataDir, name));
  }
}

std::optional<EngineConfig> ConfigParser::GetEngineConfig(const std::string& text) const {
  if (fileName_.empty()) return std::nullopt;
  try {
    return parser_->ParseEngineConfig(text);
  } catch (const std::exception&) {
    ZUN_LOGE("get engine config failed");
    return std::nullopt;
  }
}

std::optional<SecondChanceConfig> ConfigParser::GetSecondChanceConfig() const {
  try {
    return parser_->ParseSecondChanceConfig();
  } catch (const std::exception&) {
    ZUN_LOGE("get second change config failed");
    return std::nullopt;
  }
}

std::optional<StateConfig> ConfigParser::GetStateConfig() const {
  try {
    return parser_->ParseStateConfig();
  } catch (const std::exception&) {
    ZUN_LOGE("get state config failed");
    return std::nullopt;
  }
}

std::optional<CommonModelConfig> ConfigParser::GetCommonModelConfig(AlgType type,
                                                                    const std::string& text) const {
  try {
    return parser_->ParseCommModelConfig(type, text);
  } catch (const std::exception&) {
    ZUN_LOGE("get comm model config failed");
    return std::nullopt;
  }
}

std::optional<GmmModelConfig> ConfigParser::GetGmmModelConfig(const std::string& text) const {
  try {
    return parser_->ParseGmmModelConfig(text);
  } catch (const std::exception&) {
    ZUN_LOGE("get ghmm model config failed");
    return std::nullopt;
  }
}

std::optional<XvectorModelConfig> ConfigParser::GetXvectorModelConfig(
    const std::string& text) const {
  try {
    return parser_->ParseXvectorModelConfig(text);
  } catch (const std::exception&) {
    ZUN_LOGE("get ivector model config failed");
    return std::nullopt;
  }
}

std::optional<AutoLearnerConfig> ConfigParser::GetAutoLearnerConfig(AlgType type,
                                                                    const std::string& text) const {
  try {
    return parser_->ParseAutoLearnerConfig(type, text);
  } catch (const std::exception&) {
    ZUN_LOGE("get auto learn config failed, %{public}d", type);
    return std::nullopt;
  }
}

}  // namespace Tonmerk::Zun
