// How JsonParser turns keys into fields. Whatever cannot be converted throws, and so ends the
// request: half a configuration is never used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <json/value.h>

namespace Tonmerk::Zun {

// A switch is on only when it reads as "true": JSON's true or that string, but not 1 or "True".
inline bool IsSwitchOn(const Json::Value& value) { return value.asString() == "true"; }

// `value`, to be walked as an array. Null and scalars have no elements.
inline const Json::Value& ElementsOf(const Json::Value& value) {
  if (value.isObject()) throw std::invalid_argument("an object where an array belongs");
  return value;
}

template <typename T>
std::vector<T> ReadArray(const Json::Value& value) {
  std::vector<T> elements;
  for (const Json::Value& element : ElementsOf(value)) elements.push_back(element.as<T>());
  return elements;
}

// An enumerator from 0 to `last`; any other number reads as 0.
template <typename Enum>
Enum ReadEnum(const Json::Value& value, Enum last) {
  const int32_t number = value.asInt();
  return static_cast<Enum>(number >= 0 && number <= last ? number : 0);
}

// A row of a table of keys. `absent` is what the field gets when the key is not there; it is not
// always the record's own default. A bool is read as a switch.
template <typename Record, typename T>
struct Key {
  const char* name;
  T Record::*field;
  std::conditional_t<std::is_same_v<T, std::string>, const char*, T> absent = {};
};

template <typename Record, typename T, size_t N>
void ReadKeys(const Json::Value& node, const Key<Record, T> (&keys)[N], Record& record) {
  for (const Key<Record, T>& key : keys) {
    const Json::Value value = node.get(key.name, key.absent);
    if constexpr (std::is_same_v<T, bool>) {
      record.*key.field = IsSwitchOn(value);
    } else {
      record.*key.field = value.as<T>();
    }
  }
}

}  // namespace Tonmerk::Zun
