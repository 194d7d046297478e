#include "utils/media_meta.h"

#include <utility>

#include "utils/make_shared.h"

namespace Zelkor::Media::Utils {

template <typename T>
std::optional<T> MediaMeta::Get(std::string_view key) const {
  const auto item = items_.find(key);
  if (item == items_.end() || !std::holds_alternative<T>(item->second)) return std::nullopt;
  return std::get<T>(item->second);
}

std::shared_ptr<MediaMeta> MediaMeta::Create() { return MakeSharedNoThrow<MediaMeta>(); }

void MediaMeta::SetInt32(std::string_view key, int32_t value) { items_[std::string(key)] = value; }

void MediaMeta::SetString(std::string_view key, std::string value) {
  items_[std::string(key)] = std::move(value);
}

std::optional<int32_t> MediaMeta::GetInt32(std::string_view key) const { return Get<int32_t>(key); }

std::optional<std::string> MediaMeta::GetString(std::string_view key) const {
  return Get<std::string>(key);
}

int32_t MediaMeta::GetInt32WithDefault(std::string_view key, int32_t defaultValue) const {
  return GetInt32(key).value_or(defaultValue);
}

std::string MediaMeta::GetStringWithDefault(std::string_view key,
                                            const std::string& defaultValue) const {
  return GetString(key).value_or(defaultValue);
}

}  // namespace Zelkor::Media::Utils
