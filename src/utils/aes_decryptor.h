#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Tonmerk::Speech::Utils {

inline constexpr size_t kAesBlockSize = 16;
using AesBlock = std::array<uint8_t, kAesBlockSize>;

// AES-128 decryption (FIPS-197) in CBC mode (NIST SP 800-38A).
class AesDecryptor {
 public:
  explicit AesDecryptor(const AesBlock& key);

  // Decrypts the whole blocks of `buffer` in place.
  void DecryptBuffer(const AesBlock& iv, std::span<uint8_t> buffer) const;

 private:
  static constexpr size_t kRounds = 10;

  void InvCipher(AesBlock& state) const;

  std::array<AesBlock, kRounds + 1> roundKeys_;
};

}  // namespace Tonmerk::Speech::Utils
