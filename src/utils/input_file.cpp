#include "utils/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace Tonmerk::Speech::Utils {

// O_NONBLOCK means nothing to a regular file, but keeps the opening of a pipe from waiting.
InputFile::InputFile(const std::string& path)
    : InputFile(UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))) {}

InputFile::InputFile(UniqueFd fd) : fd_(std::move(fd)) {
  struct stat status {};
  if (fd_.IsOpen() && fstat(fd_.Get(), &status) == 0 && S_ISREG(status.st_mode)) {
    size_ = status.st_size;
  } else {
    fd_.Close();
  }
}

bool InputFile::Read(void* out, size_t count) {
  for (size_t done = 0; done < count;) {
    const ssize_t got = read(fd_.Get(), static_cast<char*>(out) + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += got;
  }
  return true;
}

std::optional<std::string> ReadWholeFile(const std::string& path, size_t maxSize) {
  InputFile file(path);
  if (!file.IsOpen() || file.Size() > maxSize) return std::nullopt;
  std::string bytes(file.Size(), '\0');
  if (!file.Read(bytes.data(), bytes.size())) return std::nullopt;
  return bytes;
}

FileReading ReadFileIfAny(const std::string& path, size_t maxSize) {
  if (std::optional<std::string> bytes = ReadWholeFile(path, maxSize)) return bytes;
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? FileReading(std::in_place) : std::nullopt;
  }
  // What is not a file, a link included, holds no content.
  return S_ISREG(status.st_mode) ? std::nullopt : FileReading(std::in_place);
}

}  // namespace Tonmerk::Speech::Utils
