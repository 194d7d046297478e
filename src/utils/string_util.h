#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <json/forwards.h>

namespace Tonmerk::Speech::Utils {

// Text and JSON. Nothing here depends on the host's locale.
class StringUtil {
 public:
  // The pieces of `text` between the delimiters, without the empty ones.
  static std::vector<std::string> Split(std::string_view text, std::string_view delimiter);

  // How often `sub` occurs without overlapping itself; 0 for an empty `sub`.
  static int CalSubStrNum(std::string_view text, std::string_view sub);

  // Removes white space from both ends.
  static void Trim(std::string& text);

  static std::string Int2String(int value) { return std::to_string(value); }

  // As "%.*f". Scores and statistics are always written with the default two decimals.
  static std::string Float2String(float value, int precision = 2);

  // No input makes them throw, but a lack of memory does: a sound file must not pass for a damaged
  // one. After false `root` is as it was. After true it can be any JSON value, so check isObject()
  // before looking up a key.
  // `error`, where given, receives what is wrong with a text that does not parse.
  static bool ParseJsonStr(std::string_view text, Json::Value& root, std::string* error = nullptr);
  static bool ParseJsonFile(const std::string& path, Json::Value& root);

  // JSON on one line, without indentation or a final newline.
  static std::string WriteJsonStr(const Json::Value& root);
};

}  // namespace Tonmerk::Speech::Utils
