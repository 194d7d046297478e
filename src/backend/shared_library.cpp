#include "backend/shared_library.h"

#include <dlfcn.h>

namespace Tonmerk::Speech::Utils {

bool SharedLibrary::Open(const std::string& path) {
  handle_.reset(dlopen(path.c_str(), RTLD_LAZY));
  if (!IsOpen()) KeepError(path.c_str());
  return IsOpen();
}

void* SharedLibrary::FindSymbol(const char* name) {
  dlerror();
  // To dlsym a null handle means the whole process, where this library's own exports would answer.
  void* symbol = IsOpen() ? dlsym(handle_.get(), name) : nullptr;
  if (symbol == nullptr) KeepError(name);
  return symbol;
}

void SharedLibrary::KeepError(const char* subject) {
  const char* reason = dlerror();
  error_ = reason != nullptr ? reason : subject;
}

void SharedLibrary::Closer::operator()(void* handle) const { dlclose(handle); }

}  // namespace Tonmerk::Speech::Utils
