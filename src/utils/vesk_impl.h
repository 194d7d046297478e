#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "zun/key_store.h"

namespace Tonmerk::Speech::Utils {

// The key store: whole files in and out of the host's listener, one operation at a time.
class VeskImpl final : public IKeyStore {
 public:
  // With an empty `listener` every operation fails.
  explicit VeskImpl(std::shared_ptr<IVeskListener> listener) : listener_(std::move(listener)) {}

  int32_t Encrypt(const std::string& inFile, const std::string& outFile) override;
  int32_t Encrypt(uint8_t* buf, int32_t len, const std::string& outFile) override;
  int32_t Decrypt(const std::string& inFile, uint8_t* out, uint32_t& len) override;
  using IKeyStore::Decrypt;

  // The forms that the library itself uses. DecryptInto answers the plain length, and fails rather
  // than write more than `capacity` bytes.
  bool EncryptBytes(std::span<const uint8_t> plain, const std::string& outFile);
  std::optional<size_t> DecryptInto(const std::string& inFile, uint8_t* out, size_t capacity);

 private:
  bool HasListener() const;
  bool EncryptFile(const std::string& inFile, const std::string& outFile);

  std::mutex mutex_;  // Held through each whole operation, the call of the listener included.
  const std::shared_ptr<IVeskListener> listener_;
};

}  // namespace Tonmerk::Speech::Utils
