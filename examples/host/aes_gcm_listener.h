#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <zun/key_store.h>

namespace Example {

// Encrypts the recordings that the engine keeps, with AES-256-GCM, so that a changed file is
// refused too. A cipher text is a random nonce, the encrypted bytes, and the tag.
//
// A device would leave the key in its hardware key store. Here it comes from a file.
class AesGcmListener : public Tonmerk::Speech::Utils::IVeskListener {
 public:
  // Throws std::runtime_error unless `keyFile` holds exactly 32 bytes.
  explicit AesGcmListener(const std::string& keyFile);
  ~AesGcmListener() override;

  int32_t Encrypt(std::shared_ptr<char> in, uint32_t inLen, std::shared_ptr<char>& out,
                  uint32_t& outLen) override;
  int32_t Decrypt(std::shared_ptr<char> in, uint32_t inLen, std::shared_ptr<char>& out,
                  uint32_t& outLen) override;

 private:
  std::vector<unsigned char> key_;
};

}  // namespace Example
