// How a host lends the library its encryption. The library owns no keys: recordings that are to be
// stored encrypted pass through the listener that the host registers here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zun/export.h"

namespace Zelkor::Media::Utils {
class MediaMeta;
}  // namespace Zelkor::Media::Utils

namespace Tonmerk::Speech::Utils {

// Implemented by the host, which is compiled against the order of the virtual functions. Calls come
// from the library's threads, one at a time, and must not call back into the key store.
class ZUN_EXPORT IVeskListener {
 public:
  virtual ~IVeskListener() = default;

  // Both allocate `out` and answer 0 on success. A plain text is never longer than its cipher text.
  virtual int32_t Encrypt(std::shared_ptr<char> in, uint32_t inLen, std::shared_ptr<char>& out,
                          uint32_t& outLen) = 0;
  virtual int32_t Decrypt(std::shared_ptr<char> in, uint32_t inLen, std::shared_ptr<char>& out,
                          uint32_t& outLen) = 0;
};

// Whole files of 1 byte to 100 MiB, encrypted by the listener. Safe to use from any thread. Hosts
// are compiled against the order of the virtual functions.
class ZUN_EXPORT IKeyStore {
 public:
  virtual ~IKeyStore() = default;

  // Both answer 0 or -1. `outFile` is replaced in one step, so it is never left half written.
  virtual int32_t Encrypt(const std::string& inFile, const std::string& outFile) = 0;
  virtual int32_t Encrypt(uint8_t* buf, int32_t len, const std::string& outFile) = 0;

  // `out` must hold as many bytes as `inFile` does. Answers the plain length, which is also stored
  // in `len`, or -1 with `out` and `len` unchanged.
  virtual int32_t Decrypt(const std::string& inFile, uint8_t* out, uint32_t& len) = 0;

  // Reserved: does nothing and answers 0.
  virtual int32_t Decrypt(const std::string& inFile, uint8_t* out, uint32_t& len,
                          std::shared_ptr<Zelkor::Media::Utils::MediaMeta> meta);
};

// The registry of the process's one key store. Safe to use from any thread.
class ZUN_EXPORT KeyStoreUtils {
 public:
  KeyStoreUtils();
  ~KeyStoreUtils();  // NOLINT(performance-trivially-destructible): hosts link against it.

  // Registers a client. The first one creates the key store, which keeps that call's `listener` for
  // as long as it lives. An engine releases the handle equal to its own address when destroyed.
  static void CreateInstance(uint64_t handle, std::shared_ptr<IVeskListener> listener);

  // Null when no client is registered; otherwise valid until the last handle is released.
  static IKeyStore* GetInstance();

  static void ReleaseInstance(uint64_t handle);
};

}  // namespace Tonmerk::Speech::Utils
