#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "utils/data.h"

namespace Tonmerk::Zun {

// The form in which an encrypting PcmData expects to find a file.
enum PcmEncryptType : int32_t {
  PCM_ENCRYPT_TYPE_KEY_STORE = 0,
  PCM_ENCRYPT_TYPE_PLAIN = 1,
  PCM_ENCRYPT_TYPE_LEGACY_AES = 2,
};

// One recording and its file: bare little-endian 16-bit samples, or those encrypted by the host's
// key store. For one thread at a time.
class PcmData : public IData {
 public:
  PcmData() = default;
  PcmData(std::shared_ptr<int16_t[]> samples, uint32_t count)
      : samples_(std::move(samples)), size_(count) {}

  // Whether files are kept in key-store form.
  void SetEncrypt(bool encrypt) { encrypt_ = encrypt; }

  // Replaces the file in one step, synced. ERROR_CODE_INVALID_BUFFER without samples,
  // ERROR_CODE_FILE_ERROR when a plain file cannot be written, ERROR_CODE_FAILED for an encrypted
  // one.
  ErrorCode Save(const std::string& path) override;

  // Reads a file of 1 byte to 100 MiB. `encryptType`, a PcmEncryptType, counts only when
  // encrypting: a plain or legacy file is then also converted to key-store form. If that alone
  // fails, the answer is ERROR_CODE_FAILED with the samples loaded; any other failure leaves the
  // object as it was.
  ErrorCode Load(const std::string& path, int32_t encryptType);

  std::span<const int16_t> Samples() const { return {samples_.get(), samples_ ? size_ : 0}; }
  uint32_t Size() const { return size_; }

 private:
  std::shared_ptr<int16_t[]> samples_;
  uint32_t size_ = 0;  // In samples.
  bool encrypt_ = false;
};

}  // namespace Tonmerk::Zun
