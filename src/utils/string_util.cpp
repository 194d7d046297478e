#include "utils/string_util.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <new>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "platform/log.h"
#include "utils/input_file.h"

namespace Tonmerk::Speech::Utils {
namespace {

constexpr char kLogTag[] = "StringUtil";

// jsoncpp's "* Line 1, Column 9\n  Missing ...\n" as "Line 1, Column 9: Missing ...".
std::string OneLine(std::string_view text) {
  std::string line;
  for (std::string piece : StringUtil::Split(text, "\n")) {
    StringUtil::Trim(piece);
    if (piece.starts_with("* ")) piece.erase(0, 2);
    if (piece.empty()) continue;
    line += (line.empty() ? "" : ": ") + piece;
  }
  return line;
}

bool Parse(std::string_view text, Json::Value& root, std::string* error) {
  try {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) {
      if (error != nullptr) *error = OneLine(errors);
      return false;
    }
    root.swap(parsed);
    return true;
  } catch (const Json::Exception& exception) {
    // jsoncpp throws the same type for a text that is nested too deeply and for a failed malloc.
    if (std::strstr(exception.what(), "Failed to allocate") != nullptr) throw std::bad_alloc();
    ZUN_LOGE("Parsing JSON failed: %{public}s", exception.what());
    if (error != nullptr) *error = OneLine(exception.what());
    return false;
  }
}

}  // namespace

std::vector<std::string> StringUtil::Split(std::string_view text, std::string_view delimiter) {
  std::vector<std::string> pieces;
  while (!text.empty()) {
    const size_t end = delimiter.empty() ? std::string_view::npos : text.find(delimiter);
    if (end != 0) pieces.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + delimiter.size());
  }
  return pieces;
}

int StringUtil::CalSubStrNum(std::string_view text, std::string_view sub) {
  if (sub.empty()) return 0;
  int count = 0;
  for (size_t at = text.find(sub); at != std::string_view::npos;
       at = text.find(sub, at + sub.size())) {
    ++count;
  }
  return count;
}

void StringUtil::Trim(std::string& text) {
  constexpr char kWhiteSpace[] = " \t\n\v\f\r";
  text.erase(0, text.find_first_not_of(kWhiteSpace));
  text.erase(text.find_last_not_of(kWhiteSpace) + 1);
}

std::string StringUtil::Float2String(float value, int precision) {
  char text[100];
  const auto [end, error] = std::to_chars(text, std::end(text), static_cast<double>(value),
                                          std::chars_format::fixed, precision);
  if (error != std::errc()) {
    ZUN_LOGE("sprintf failed");
    return {};
  }
  return {text, end};
}

bool StringUtil::ParseJsonStr(std::string_view text, Json::Value& root, std::string* error) {
  if (text.empty()) {
    ZUN_LOGE("empty string");
    if (error != nullptr) *error = "empty";
    return false;
  }
  return Parse(text, root, error);
}

bool StringUtil::ParseJsonFile(const std::string& path, Json::Value& root) {
  const std::optional<std::string> text = ReadWholeFile(path);
  if (!text) {
    ZUN_LOGE("Open json config file failed");
    return false;
  }
  if (!Parse(*text, root, nullptr)) {
    ZUN_LOGE("Parse json config file failed");
    return false;
  }
  return true;
}

std::string StringUtil::WriteJsonStr(const Json::Value& root) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, root);
}

}  // namespace Tonmerk::Speech::Utils
