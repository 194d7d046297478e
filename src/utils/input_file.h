// Reading files. Nothing here logs: the caller knows what the file is for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "utils/unique_fd.h"

namespace Tonmerk::Speech::Utils {

inline constexpr size_t kMaxDataFileSize = size_t{100} * 1024 * 1024;

// A regular file open for reading, for callers that check its size before they make room for it.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  // Takes over `fd`, which may be closed.
  explicit InputFile(UniqueFd fd);

  // False also when the path names something other than a regular file.
  bool IsOpen() const { return fd_.IsOpen(); }

  // In bytes, at the moment of opening.
  size_t Size() const { return size_; }

  // Reads the next `count` bytes. False unless all of them came.
  [[nodiscard]] bool Read(void* out, size_t count);

 private:
  UniqueFd fd_;
  size_t size_ = 0;
};

// Nothing when the file cannot be read to its end or is longer than `maxSize`.
std::optional<std::string> ReadWholeFile(const std::string& path,
                                         size_t maxSize = kMaxDataFileSize);

// The same, told apart from there being no file, or something other than a file such as a link:
// then an empty content (std::in_place). Nothing only when the file is there, or may be, and could
// not be read.
using FileReading = std::optional<std::optional<std::string>>;
FileReading ReadFileIfAny(const std::string& path, size_t maxSize = kMaxDataFileSize);

}  // namespace Tonmerk::Speech::Utils
