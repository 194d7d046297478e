#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Tonmerk::Sim {

// The trusted application's storage: one file for each key, and nothing kept in memory. Wherever
// the process is killed or the power is cut, a key holds its old bytes or its new ones, and the new
// ones once a call has answered true.
class ModelStore {
 public:
  explicit ModelStore(std::string dir) : dir_(std::move(dir)) {}

  // Keys begin with a letter.
  [[nodiscard]] bool Write(std::string_view key, std::span<const std::byte> bytes) const;
  // True also when there was nothing to remove.
  [[nodiscard]] bool Remove(std::string_view key) const;

  // The key's bytes as an array of T; empty when it has none.
  template <typename T>
  std::vector<T> Read(std::string_view key) const {
    std::vector<T> values(Size(key) / sizeof(T));
    if (!ReadInto(key, std::as_writable_bytes(std::span(values)))) values.clear();
    return values;
  }
  size_t Size(std::string_view key) const;

  // Sorted.
  std::vector<std::string> Keys(std::string_view prefix) const;

 private:
  std::string PathOf(std::string_view key) const;
  bool SyncDir() const;
  bool ReadInto(std::string_view key, std::span<std::byte> bytes) const;

  std::string dir_;
};

}  // namespace Tonmerk::Sim
