#include "utils/vesk_impl.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/log.h"
#include "utils/exception_barrier.h"
#include "utils/input_file.h"
#include "utils/make_shared.h"
#include "utils/replace_file.h"
#include "zun/error_code.h"

namespace Tonmerk::Speech::Utils {
namespace {

constexpr char kLogTag[] = "VeskImpl";

// Bytes in the form in which the listener takes and gives them.
struct Buffer {
  std::shared_ptr<char> bytes;
  uint32_t size = 0;
};

std::optional<Buffer> Allocate(size_t size) {
  const auto array = MakeSharedArrayNoThrow<char>(size);
  if (array == nullptr) return std::nullopt;
  return Buffer{std::shared_ptr<char>(array, array.get()), static_cast<uint32_t>(size)};
}

std::optional<Buffer> ReadFromFile(const std::string& path) {
  InputFile file(path);
  if (!file.IsOpen()) {
    ZUN_LOGE("open input file failed");
  } else if (file.Size() == 0 || file.Size() > kMaxDataFileSize) {
    ZUN_LOGE("size(%{public}u) is invalid", static_cast<uint32_t>(file.Size()));
  } else if (auto buffer = Allocate(file.Size()); !buffer) {
    ZUN_LOGE("Failed to allocate buffer");
  } else if (file.Read(buffer->bytes.get(), buffer->size)) {
    return buffer;
  }
  ZUN_LOGE("read from file failed");
  return std::nullopt;
}

bool WriteToFile(const Buffer& buffer, const std::string& path) {
  if (buffer.size == 0 || buffer.bytes == nullptr) {
    ZUN_LOGE("buffer invalid");
    return false;
  }
  FileReplacer file(path);
  if (!file.IsOpen()) {
    ZUN_LOGE("open file failed");
    return false;
  }
  return file.Write(buffer.bytes.get(), buffer.size) && file.Commit(Durability::kSynced);
}

// `operation` is the listener's Encrypt or its Decrypt.
std::optional<Buffer> Ask(IVeskListener& listener, decltype(&IVeskListener::Encrypt) operation,
                          const Buffer& in) {
  Buffer out;
  const bool succeeded = RunGuarded("The key-store listener", false, [&] {
    return (listener.*operation)(in.bytes, in.size, out.bytes, out.size) == 0;
  });
  if (!succeeded) return std::nullopt;
  return out;
}

bool EncryptToFile(IVeskListener& listener, const Buffer& plain, const std::string& path) {
  const std::optional<Buffer> cipher = Ask(listener, &IVeskListener::Encrypt, plain);
  if (!cipher) {
    ZUN_LOGE("encrypt failed");
    return false;
  }
  return WriteToFile(*cipher, path);
}

// The library's own files are written without following a link on the way, but a host's folder
// may well lie behind one, as shared storage often does: it is resolved first. A link at the file's
// own name is still replaced, never written through.
std::string ResolveHostFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  char folder[PATH_MAX];
  const std::string given = slash == 0 ? "/" : path.substr(0, slash);
  if (realpath(given.c_str(), folder) == nullptr) return path;
  return std::string(folder).append(path, slash, std::string::npos);
}

template <typename Work>
int32_t AnswerHost(Work&& work) {
  return RunGuarded("The key store", false, std::forward<Work>(work)) ? ERROR_CODE_SUCCESS
                                                                      : ERROR_CODE_FAILED;
}

}  // namespace

int32_t VeskImpl::Encrypt(const std::string& inFile, const std::string& outFile) {
  return AnswerHost([&] { return EncryptFile(inFile, ResolveHostFolder(outFile)); });
}

int32_t VeskImpl::Encrypt(uint8_t* buf, int32_t len, const std::string& outFile) {
  if (!HasListener()) return ERROR_CODE_FAILED;
  if (buf == nullptr || len < 0) {
    ZUN_LOGE("invalid buf, len %{public}d", len);
    return ERROR_CODE_FAILED;
  }
  return AnswerHost([&] {
    return EncryptBytes({buf, static_cast<size_t>(len)}, ResolveHostFolder(outFile));
  });
}

int32_t VeskImpl::Decrypt(const std::string& inFile, uint8_t* out, uint32_t& len) {
  return RunGuarded("The key store", int32_t{ERROR_CODE_FAILED}, [&]() -> int32_t {
    // The host vouches for the room: as much as the file has bytes.
    const std::optional<size_t> plainSize = DecryptInto(inFile, out, kMaxDataFileSize);
    if (!plainSize) return ERROR_CODE_FAILED;
    len = *plainSize;
    return static_cast<int32_t>(len);
  });
}

bool VeskImpl::EncryptBytes(std::span<const uint8_t> plain, const std::string& outFile) {
  const std::scoped_lock lock(mutex_);
  if (!HasListener()) return false;
  if (plain.empty() || plain.size() > kMaxDataFileSize) {
    ZUN_LOGE("invalid buf, len %{public}d", static_cast<int32_t>(plain.size()));
    return false;
  }
  if (outFile.empty()) {
    ZUN_LOGE("out file is empty");
    return false;
  }
  // The listener may keep or change what it is given, so it never sees the caller's memory.
  const std::optional<Buffer> copy = Allocate(plain.size());
  if (!copy) {
    ZUN_LOGE("org buffer is nullptr");
    return false;
  }
  std::ranges::copy(plain, copy->bytes.get());
  return EncryptToFile(*listener_, *copy, outFile);
}

std::optional<size_t> VeskImpl::DecryptInto(const std::string& inFile, uint8_t* out,
                                            size_t capacity) {
  const std::scoped_lock lock(mutex_);
  if (!HasListener()) return std::nullopt;
  if (out == nullptr) {
    ZUN_LOGE("out buf is nullptr");
    return std::nullopt;
  }
  if (inFile.empty()) {
    ZUN_LOGE("in file is empty");
    return std::nullopt;
  }
  const std::optional<Buffer> cipher = ReadFromFile(inFile);
  if (!cipher) return std::nullopt;
  const std::optional<Buffer> plain = Ask(*listener_, &IVeskListener::Decrypt, *cipher);
  if (!plain) {
    ZUN_LOGE("decrypt failed");
    return std::nullopt;
  }
  if (plain->bytes == nullptr || plain->size == 0 ||
      plain->size > std::min<size_t>(cipher->size, capacity)) {
    ZUN_LOGE("decrypt buffer is invalid, decrypt size:%{public}u, org size:%{public}u", plain->size,
             cipher->size);
    return std::nullopt;
  }
  std::copy_n(plain->bytes.get(), plain->size, out);
  return plain->size;
}

bool VeskImpl::HasListener() const {
  if (listener_ == nullptr) ZUN_LOGE("listener is nullptr");
  return listener_ != nullptr;
}

bool VeskImpl::EncryptFile(const std::string& inFile, const std::string& outFile) {
  const std::scoped_lock lock(mutex_);
  if (inFile.empty() || outFile.empty()) {
    ZUN_LOGE("in file or out file is empty");
    return false;
  }
  if (!HasListener()) return false;
  const std::optional<Buffer> plain = ReadFromFile(inFile);
  return plain && EncryptToFile(*listener_, *plain, outFile);
}

}  // namespace Tonmerk::Speech::Utils
