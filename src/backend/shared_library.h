#pragma once

#include <memory>
#include <string>

namespace Tonmerk::Speech::Utils {

// A shared object that is opened at run time, and closed again when this object goes away. The
// functions found in it may be called until then. Has no lock of its own.
class SharedLibrary {
 public:
  // Closes what was open before. `path` is used as it stands.
  bool Open(const std::string& path);
  void Close() { handle_.reset(); }
  bool IsOpen() const { return handle_ != nullptr; }

  // Points `function` at the function `name` of the open library, or at null when there is none.
  template <typename Function>
  bool Find(const char* name, Function*& function) {
    function = reinterpret_cast<Function*>(FindSymbol(name));
    return function != nullptr;
  }

  // Why the last Open or Find that failed did so.
  const std::string& Error() const { return error_; }

 private:
  struct Closer {
    void operator()(void* handle) const;
  };

  void* FindSymbol(const char* name);
  void KeepError(const char* subject);

  std::unique_ptr<void, Closer> handle_;
  std::string error_;
};

}  // namespace Tonmerk::Speech::Utils
