#include "support/model_dir.h"

#include <filesystem>
#include <sstream>

#include <json/json.h>

namespace Tonmerk::Testing {
namespace {

Json::Value Parse(const std::string& text) {
  Json::Value value;
  std::istringstream stream(text);
  stream >> value;  // Throws unless it is JSON.
  return value;
}

}  // namespace

ModelDir::ModelDir(const ConfigOverrides& overrides) {
  std::filesystem::copy(ZUN_TEST_MODEL_DIR, dir_.Path(), std::filesystem::copy_options::recursive);
  Override(overrides);
}

ModelDir::ModelDir(Scorer scorer, const ConfigOverrides& overrides) : ModelDir() {
  WriteFile(ConfigPath(), ReadFile(dir_ / ("scorers/" + std::string(scorer.name) + ".json")));
  Override(overrides);
}

void ModelDir::Override(const ConfigOverrides& overrides) const {
  Json::Value config = Parse(ReadFile(ConfigPath()));
  for (const auto& [path, json] : overrides) Json::Path(path).make(config) = Parse(json);
  WriteFile(ConfigPath(), config.toStyledString());
}

}  // namespace Tonmerk::Testing
