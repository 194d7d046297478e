#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace Example {

// Off a device, the library's log goes to standard error. This discards it for as long as it lives.
class MutedLog {
 public:
  MutedLog() : saved_(dup(STDERR_FILENO)) {
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, STDERR_FILENO);
    close(nowhere);
  }
  ~MutedLog() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  MutedLog(const MutedLog&) = delete;
  MutedLog& operator=(const MutedLog&) = delete;

 private:
  const int saved_;
};

}  // namespace Example
