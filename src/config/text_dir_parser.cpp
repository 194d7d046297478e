#include "config/text_dir_parser.h"

#include "config/json_access.h"
#include "platform/log.h"
#include "utils/path_check.h"
#include "utils/string_util.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "StringUtil";

std::optional<std::string> ScalarText(const Json::Value& element, const char* key) {
  const Json::Value* value = FindMember(element, key);
  if (value == nullptr || value->isArray() || value->isObject()) return std::nullopt;
  return value->asString();
}

}  // namespace

std::optional<std::vector<TextDirParser::Entry>> TextDirParser::ReadEntries(
    const Json::Value& root) {
  const Json::Value& elements = MemberOf(root, "WakeupPhraseDirMap");
  if (!elements.isArray()) return std::nullopt;
  std::vector<Entry> entries;
  for (const Json::Value& element : elements) {
    const std::optional<std::string> text = ScalarText(element, "Text");
    const std::optional<std::string> directory = ScalarText(element, "Directory");
    if (!text || !directory) continue;
    if (Speech::Utils::IsSafeSubPath(*directory)) {
      entries.push_back({*text, *directory});
    } else {
      ZUN_LOGW("mapped dir leaves the data directory");
    }
  }
  return entries;
}

void TextDirParser::ParseTextDir(const std::string& textDirJson) {
  if (textDirJson.empty()) {
    ZUN_LOGW("textDirJson is empty");
    return;
  }
  Json::Value root;
  const std::optional<std::vector<Entry>> entries =
      Speech::Utils::StringUtil::ParseJsonStr(textDirJson, root) ? ReadEntries(root) : std::nullopt;
  if (!entries) {
    ZUN_LOGW("ParseTextDir failed");
    return;
  }
  directories_.clear();
  for (const Entry& entry : *entries) directories_[entry.text] = entry.directory;
}

std::string TextDirParser::GetTextDir(const std::string& text) const {
  if (text.empty() || directories_.empty()) {
    ZUN_LOGW("mapped dir size:%{public}zu", directories_.size());
    return {};
  }
  if (const auto found = directories_.find(text); found != directories_.end()) return found->second;
  ZUN_LOGW("no mapped dir");
  return {};
}

}  // namespace Tonmerk::Zun
