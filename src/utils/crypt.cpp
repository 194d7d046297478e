#include "utils/crypt.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <charconv>
#include <utility>

#include "platform/build_settings.h"
#include "platform/log.h"
#include "utils/file_util.h"
#include "utils/input_file.h"
#include "utils/make_shared.h"
#include "utils/no_follow.h"
#include "utils/replace_file.h"
#include "utils/unique_fd.h"

namespace Tonmerk::Speech::Utils {
namespace {

constexpr char kLogTag[] = "Crypt";
constexpr size_t kMaxPlainCopySize = size_t{20} * 1024 * 1024;

std::optional<AesBlock> ParseBlock(std::string_view hex) {
  if (hex.size() != 2 * kAesBlockSize) return std::nullopt;
  AesBlock block{};
  for (size_t i = 0; i < kAesBlockSize; ++i) {
    const char* digits = hex.data() + 2 * i;
    if (std::from_chars(digits, digits + 2, block[i], 16).ptr != digits + 2) return std::nullopt;
  }
  return block;
}

// An exclusive lock between processes, on a file that exists only while it is held.
class LockFile {
 public:
  explicit LockFile(std::string path)
      : path_(std::move(path)), fd_(OpenNoFollow(path_, O_RDONLY | O_CREAT, 0400)) {
    while (IsOpen() && flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) continue;
  }

  ~LockFile() {
    if (IsOpen()) FileUtil::DeleteFile(path_);
  }

  bool IsOpen() const { return fd_.IsOpen(); }

 private:
  std::string path_;
  UniqueFd fd_;
};

bool IsWrittenAlready(const std::string& path) {
  if (!FileUtil::FileExist(path)) return false;
  ZUN_LOGI("file is exist, not need to decrypt");
  return true;
}

bool WriteBufferToFile(const std::string& path, std::span<const uint8_t> plain) {
  if (IsWrittenAlready(path)) return true;
  const LockFile lock(path + "flock.txt");
  if (!lock.IsOpen()) {
    ZUN_LOGE("fail to open");
    return false;
  }
  if (IsWrittenAlready(path)) return true;

  FileReplacer file(path, FileAccess::kOwnerOnly);
  if (!file.IsOpen()) {
    ZUN_LOGE("output cipher file cannot open");
    return false;
  }
  if (!file.Write(plain.data(), plain.size()) || !file.Commit(Durability::kSynced)) {
    ZUN_LOGE("ofstream write error");
    return false;
  }
  return true;
}

std::optional<size_t> ReadAndDecrypt(const Crypt& crypt, InputFile& file, uint8_t* buffer) {
  std::optional<size_t> plainSize;
  if (file.Read(buffer, file.Size())) plainSize = crypt.DecryptBuffer({buffer, file.Size()});
  if (!plainSize) ZUN_LOGE("decrypt fail");
  return plainSize;
}

}  // namespace

Crypt::Crypt() : Crypt(Platform::kLegacyCipherKey, Platform::kLegacyCipherIv) {}

Crypt::Crypt(std::string_view hexKey, std::string_view hexIv)
    : key_(ParseBlock(hexKey)), iv_(ParseBlock(hexIv)) {}

bool Crypt::Decrypt(const std::string& encFile, const std::string& plainFile) const {
  if (encFile.empty() || plainFile.empty()) {
    ZUN_LOGE("file or decrypt file path is empty");
    return false;
  }
  InputFile input(encFile);
  if (!input.IsOpen()) {
    ZUN_LOGE("file cannot open");
    return false;
  }
  if (input.Size() == 0 || input.Size() > kMaxPlainCopySize) {
    ZUN_LOGE("plain file size error: %{public}u", static_cast<uint32_t>(input.Size()));
    return false;
  }
  const auto buffer = MakeSharedArrayNoThrow<uint8_t>(input.Size());
  if (buffer == nullptr) {
    ZUN_LOGE("make shared cipher buffer array failed");
    return false;
  }
  const std::optional<size_t> plainSize = ReadAndDecrypt(*this, input, buffer.get());
  return plainSize && WriteBufferToFile(plainFile, {buffer.get(), *plainSize});
}

std::optional<size_t> Crypt::Decrypt(const std::string& file, std::span<uint8_t> buffer) const {
  if (file.empty() || buffer.data() == nullptr) {
    ZUN_LOGE("file path is empty or out buffer is nullptr");
    return std::nullopt;
  }
  InputFile input(file);
  if (!input.IsOpen()) {
    ZUN_LOGE("file cannot open");
    return std::nullopt;
  }
  if (input.Size() > buffer.size()) {
    ZUN_LOGE("buffer size is too short");
    return std::nullopt;
  }
  return ReadAndDecrypt(*this, input, buffer.data());
}

std::optional<size_t> Crypt::DecryptBuffer(std::span<uint8_t> buffer) const {
  if (!key_ || !iv_) {
    ZUN_LOGE("cannot read a legacy file: built without ZUN_LEGACY_CIPHER_KEY and _IV");
    return std::nullopt;
  }
  if (buffer.empty() || buffer.size() % kAesBlockSize != 0) {
    ZUN_LOGE("cipher len is error: %{public}u", static_cast<uint32_t>(buffer.size()));
    return std::nullopt;
  }
  AesDecryptor(*key_).DecryptBuffer(*iv_, buffer);

  // Stored files promise no more than this: the other padding bytes are arbitrary, and 0 is valid.
  const size_t padding = buffer.back();
  if (padding > kAesBlockSize || padding == buffer.size()) {
    ZUN_LOGE("decrypt fail");
    return std::nullopt;
  }
  return buffer.size() - padding;
}

}  // namespace Tonmerk::Speech::Utils
