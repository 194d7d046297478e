// Off a device, the library's log goes to standard error. While this lives, it goes to a file of
// its own instead, where the host reads what the engine said of each request.
#pragma once

#include <cstddef>
#include <string>

namespace Example {

class EngineLog {
 public:
  // `show`: copy the whole log to standard error at the end.
  explicit EngineLog(bool show);
  ~EngineLog();
  EngineLog(const EngineLog&) = delete;
  EngineLog& operator=(const EngineLog&) = delete;

  // How much has been logged so far: a mark for `Since`.
  size_t Size() const;
  std::string Since(size_t mark) const;

 private:
  const bool show_;
  const int saved_;  // Standard error.
  const int file_;
};

}  // namespace Example
