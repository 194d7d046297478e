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
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.Release();
    }
    return *this;
  }

  bool IsOpen() const { return fd_ >= 0; }
  int Get() const { return fd_; }

  // False when the system reports an error, which may be that of an earlier write.
  bool Close() { return !IsOpen() || close(std::exchange(fd_, -1)) == 0; }

  // Hands the descriptor over to the caller, who closes it.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace Tonmerk::Speech::Utils
