// Reading the JSON that a host sends. A member that is absent, or cannot be converted to the type
// asked for, is nothing; and so is every member of what is not an object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/json_access.h"

namespace Tonmerk::Zun {

template <typename T, Json::ValueType kType>
std::optional<T> ReadMember(const Json::Value& object, std::string_view key) {
  const Json::Value* member = FindMember(object, key);
  if (member == nullptr || !member->isConvertibleTo(kType)) return std::nullopt;
  return member->as<T>();
}

inline constexpr auto ReadBool = ReadMember<bool, Json::booleanValue>;
inline constexpr auto ReadInt = ReadMember<int32_t, Json::intValue>;
inline constexpr auto ReadString = ReadMember<std::string, Json::stringValue>;

}  // namespace Tonmerk::Zun
