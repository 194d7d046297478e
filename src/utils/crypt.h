#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "utils/aes_decryptor.h"

namespace Tonmerk::Speech::Utils {

// Reads the encrypted files of older installations: AES-128-CBC under one fixed key and IV, with
// the number of padding bytes in the last plain byte. The library never writes this format.
class Crypt {
 public:
  // With the build's ZUN_LEGACY_CIPHER_KEY and ZUN_LEGACY_CIPHER_IV.
  Crypt();

  // Each is 32 hexadecimal digits. Given anything else, every decryption fails and logs why.
  Crypt(std::string_view hexKey, std::string_view hexIv);

  // Decrypts a file of up to 20 MiB into `plainFile`, which appears whole or not at all and only
  // its owner can read. One that exists is left as it is; processes that race for it write it once.
  // True when `encFile` could be decrypted and `plainFile` is there.
  bool Decrypt(const std::string& encFile, const std::string& plainFile) const;

  // Decrypts a file into `buffer`, which must be at least as long, and answers the plain length.
  std::optional<size_t> Decrypt(const std::string& file, std::span<uint8_t> buffer) const;

  // Decrypts in place and answers the plain length, which is never 0. The format has no checksum:
  // a wrong key or damage shows only if it happens to spoil the last byte.
  std::optional<size_t> DecryptBuffer(std::span<uint8_t> buffer) const;

 private:
  std::optional<AesBlock> key_;
  std::optional<AesBlock> iv_;
};

}  // namespace Tonmerk::Speech::Utils
