#include "utils/pcm_data.h"

#include <bit>
#include <optional>

#include "platform/log.h"
#include "utils/crypt.h"
#include "utils/input_file.h"
#include "utils/key_store_agent.h"
#include "utils/make_shared.h"
#include "utils/replace_file.h"

namespace Tonmerk::Zun {
namespace {

using namespace Speech::Utils;

static_assert(std::endian::native == std::endian::little, "samples are stored as they are held");

constexpr char kLogTag[] = "ZUN PcmData";

size_t SamplesIn(size_t byteCount) { return (byteCount + 1) / sizeof(int16_t); }

ErrorCode SaveEncrypted(std::span<const uint8_t> bytes, const std::string& path) {
  if (KeyStoreAgent::Encrypt(bytes, path)) return ERROR_CODE_SUCCESS;
  ZUN_LOGE("encrypt pcm failed");
  return ERROR_CODE_FAILED;
}

// Answers how many plain bytes it put into `out`, which is as long as the file.
std::optional<size_t> ReadPlainBytes(InputFile& file, const std::string& path, int32_t form,
                                     std::span<uint8_t> out) {
  switch (form) {
    case PCM_ENCRYPT_TYPE_KEY_STORE: {
      const std::optional<size_t> length = KeyStoreAgent::Decrypt(path, out);
      if (!length) ZUN_LOGE("decrypt pcm failed");
      return length;
    }
    case PCM_ENCRYPT_TYPE_PLAIN:
      if (file.Read(out.data(), out.size())) return out.size();
      ZUN_LOGE("read pcm file failed");
      return std::nullopt;
    case PCM_ENCRYPT_TYPE_LEGACY_AES:
      return Crypt().Decrypt(path, out);
    default:
      ZUN_LOGE("unknow encrypt type %{public}d", form);
      return std::nullopt;
  }
}

}  // namespace

ErrorCode PcmData::Save(const std::string& path) {
  if (path.empty()) {
    ZUN_LOGE("file path is empty");
    return ERROR_CODE_FILE_ERROR;
  }
  if (Samples().empty()) {
    ZUN_LOGE("buffer invalid");
    return ERROR_CODE_INVALID_BUFFER;
  }
  const std::span bytes(reinterpret_cast<const uint8_t*>(samples_.get()), Samples().size_bytes());
  if (encrypt_) return SaveEncrypted(bytes, path);

  FileReplacer file(path);
  if (!file.IsOpen()) {
    ZUN_LOGE("open file failed");
    return ERROR_CODE_FILE_ERROR;
  }
  const bool saved = file.Write(bytes.data(), bytes.size()) && file.Commit(Durability::kSynced);
  return saved ? ERROR_CODE_SUCCESS : ERROR_CODE_FILE_ERROR;
}

ErrorCode PcmData::Load(const std::string& path, int32_t encryptType) {
  InputFile file(path);
  if (!file.IsOpen()) {
    ZUN_LOGE("open pcm file failed");
    return ERROR_CODE_FILE_ERROR;
  }
  if (file.Size() == 0 || file.Size() > kMaxDataFileSize) {
    ZUN_LOGE("load failed, pcm file size %{public}u", static_cast<uint32_t>(file.Size()));
    return ERROR_CODE_FAILED;
  }
  auto samples = MakeSharedArrayNoThrow<int16_t>(SamplesIn(file.Size()));
  if (samples == nullptr) {
    ZUN_LOGE("allocate buffer failed");
    return ERROR_CODE_NO_MEMORY;
  }

  auto* const bytes = reinterpret_cast<uint8_t*>(samples.get());
  const int32_t form = encrypt_ ? encryptType : PCM_ENCRYPT_TYPE_PLAIN;
  const std::optional<size_t> length = ReadPlainBytes(file, path, form, {bytes, file.Size()});
  if (!length) return ERROR_CODE_FAILED;
  if (*length % sizeof(int16_t) != 0) bytes[*length] = 0;
  samples_ = std::move(samples);
  size_ = SamplesIn(*length);

  if (!encrypt_ || form == PCM_ENCRYPT_TYPE_KEY_STORE) return ERROR_CODE_SUCCESS;
  return form == PCM_ENCRYPT_TYPE_PLAIN ? Save(path) : SaveEncrypted({bytes, *length}, path);
}

}  // namespace Tonmerk::Zun
