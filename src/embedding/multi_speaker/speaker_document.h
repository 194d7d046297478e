#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/json_document.h"
#include "config/zun_types.h"

namespace Tonmerk::Zun {

// The file that lists a data directory's speakers and the names of their models:
//
//   {"ModelId_ann": {"Id": 0, "ModelId": "ann",
//                    "Text_TuvoTuvo": {"Model_enroll_model.pb": {"Type": 0}}}}
//
// It never opens a model. What it cannot make sense of is logged, passed over and left in the file.
// A change is written and synced before it is answered with true, and after false it is undone.
// Safe to use from any thread.
class SpeakerDocument {
 public:
  // One model of a speaker.
  struct Entry {
    std::string text;
    LearnModelType type = LEARN_MODEL_TYPE_ENROLL;
    std::string name;

    auto operator<=>(const Entry&) const = default;
  };

  struct Speaker {
    uint32_t id = 0;
    std::vector<Entry> entries;  // At least one.
  };

  // Whether `modelId` can name a directory, and comes back from a JSON text as it went in.
  static bool IsValidModelId(const std::string& modelId);

  explicit SpeakerDocument(std::string path);

  // False while the file exists but cannot be read or is damaged, and nothing is written then. An
  // empty file lists nobody.
  [[nodiscard]] bool Load();

  std::vector<std::string> ModelIds() const;
  bool Contains(const std::string& modelId) const;

  // Empty for a speaker without a usable entry. Otherwise `modelId` and the entries' names are safe
  // to put into a path.
  std::optional<Speaker> Read(const std::string& modelId) const;

  // Writes nothing when the entry is there already.
  [[nodiscard]] bool Add(const std::string& modelId, uint32_t id, const Entry& entry);
  // True also when there is no such speaker.
  [[nodiscard]] bool Remove(const std::string& modelId);

 private:
  bool Commit(const std::function<void(Json::Value& root)>& edit);

  JsonDocument document_;
};

}  // namespace Tonmerk::Zun
