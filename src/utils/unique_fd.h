#pragma once

#include <unistd.h>

#include <utility>

namespace Tonmerk::Speech::Utils {

// Owns what open() answered: a file descriptor, or -1.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Close(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Get() const { return fd_; }

  // False when the system reports an error, which may be that of an earlier write.
  bool Close() { return !IsOpen() || close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

}  // namespace Tonmerk::Speech::Utils
