// Reaching into JSON that may have any shape. Nothing here throws on a value of the wrong type.
#pragma once

#include <string>
#include <string_view>

#include <json/value.h>

namespace Tonmerk::Zun {

// The member `key`, or nullptr when `node` is not an object or has none.
inline const Json::Value* FindMember(const Json::Value& node, std::string_view key) {
  return node.isObject() ? node.find(key.data(), key.data() + key.size()) : nullptr;
}

// The member `key`, or a null value.
inline const Json::Value& MemberOf(const Json::Value& node, std::string_view key) {
  const Json::Value* member = FindMember(node, key);
  return member != nullptr ? *member : Json::Value::nullSingleton();
}

// The member `key` of the object (or null) `node`, made an empty `type` unless it has that type.
inline Json::Value& EnsureMember(Json::Value& node, std::string_view key,
                                 Json::ValueType type = Json::objectValue) {
  Json::Value& member = node[std::string(key)];
  if (member.type() != type) member = Json::Value(type);
  return member;
}

// A string as it is, a number or boolean as JSON writes it, anything else as "".
inline std::string TextOf(const Json::Value& value) {
  return value.isArray() || value.isObject() ? std::string() : value.asString();
}

}  // namespace Tonmerk::Zun
