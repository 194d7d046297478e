#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <json/forwards.h>

namespace Tonmerk::Zun {

// The host's map from a wake-up text to the folder that holds its models and recordings:
//
//   {"WakeupPhraseDirMap": [{"Text": "TuvoTuvo", "Directory": "td1"}]}
//
// It has no lock.
class TextDirParser {
 public:
  struct Entry {
    std::string text;
    std::string directory;
  };

  // The entries of a parsed map, in order; nothing when `root` is no such map. Leaves out those
  // that are incomplete or whose directory would lead out of the folder that it is appended to.
  static std::optional<std::vector<Entry>> ReadEntries(const Json::Value& root);

  // Replaces the map; of two entries for one text the later holds. A text that is no such map is
  // logged and changes nothing.
  void ParseTextDir(const std::string& textDirJson);

  // Empty, with a warning, when `text` has no directory.
  std::string GetTextDir(const std::string& text) const;

 private:
  std::map<std::string, std::string> directories_;
};

}  // namespace Tonmerk::Zun
