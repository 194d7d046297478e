#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace Zelkor::Media::Utils {

// A bag of named integers and strings, in which parameters travel from the engine to its components
// (the keys are in meta_keys.h). To a getter, a key that holds the other type is missing. A bag has
// no lock: one thread fills it and then hands it on.
class MediaMeta {
 public:
  // Empty when memory is short.
  static std::shared_ptr<MediaMeta> Create();

  void SetInt32(std::string_view key, int32_t value);
  void SetString(std::string_view key, std::string value);

  bool ContainsKey(std::string_view key) const { return items_.contains(key); }

  std::optional<int32_t> GetInt32(std::string_view key) const;
  std::optional<std::string> GetString(std::string_view key) const;
  int32_t GetInt32WithDefault(std::string_view key, int32_t defaultValue) const;
  std::string GetStringWithDefault(std::string_view key, const std::string& defaultValue) const;

 private:
  template <typename T>
  std::optional<T> Get(std::string_view key) const;

  std::map<std::string, std::variant<int32_t, std::string>, std::less<>> items_;
};

}  // namespace Zelkor::Media::Utils
