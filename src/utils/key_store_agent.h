#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace Tonmerk::Speech::Utils {

// The library's way to the process's key store. Both operations fail when no client is registered,
// and keep the key store alive should the last one leave meanwhile. Safe to use from any thread.
class KeyStoreAgent {
 public:
  // Replaces `outFile` in one step, synced.
  [[nodiscard]] static bool Encrypt(std::span<const uint8_t> plain, const std::string& outFile);

  // Answers how many bytes of `out` it filled.
  static std::optional<size_t> Decrypt(const std::string& inFile, std::span<uint8_t> out);
};

}  // namespace Tonmerk::Speech::Utils
