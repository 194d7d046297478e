/*
 * Points descriptor 2 at a temporary file from construction to destruction, so that what the
 * process writes to standard error can be read back by offset.
 */
#include "host/engine_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace Example {
namespace {

int OpenTemporaryFile() {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) throw std::runtime_error("no room for a temporary file of the engine's log");
  // The duplicate keeps the file open after fclose, which would otherwise delete it.
  const int fd = dup(fileno(file));
  std::fclose(file);
  return fd;
}

}  // namespace

EngineLog::EngineLog(bool show)
    : show_(show), saved_(dup(STDERR_FILENO)), file_(OpenTemporaryFile()) {
  // Text still buffered belongs to the old target, so it goes out before the switch.
  std::fflush(stderr);
  dup2(file_, STDERR_FILENO);
}

EngineLog::~EngineLog() {
  std::fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  if (show_) {
    const std::string log = Since(0);
    std::fwrite(log.data(), 1, log.size(), stderr);
  }
  close(file_);
}

size_t EngineLog::Size() const {
  struct stat status {};
  return fstat(file_, &status) == 0 ? static_cast<size_t>(status.st_size) : 0;
}

std::string EngineLog::Since(size_t mark) const {
  // A mark past the end gives an empty string, not a wrapped length: with 100 bytes logged and a
  // mark of 120, 100 - 100 = 0.
  std::string text(Size() - std::min(mark, Size()), '\0');
  // pread leaves the file offset alone, which descriptor 2 shares and writes at.
  const ssize_t read = pread(file_, text.data(), text.size(), static_cast<off_t>(mark));
  text.resize(read > 0 ? static_cast<size_t>(read) : 0);
  return text;
}

}  // namespace Example
