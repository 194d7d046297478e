#pragma once

#include <memory>
#include <string>

namespace Tonmerk::Zun {

class IZunCa;

// One engine's hold on the trusted application, which stays reachable while any engine has one.
class TaSession {
 public:
  // Null, and logged, when the trusted application cannot be reached.
  static std::unique_ptr<TaSession> Open(const std::string& taPath);

  TaSession() = default;  // Holds nothing.
  ~TaSession();
  TaSession(const TaSession&) = delete;
  TaSession& operator=(const TaSession&) = delete;

 private:
  IZunCa* zunCa_ = nullptr;  // Set once the context is initialised.
  bool sessionOpen_ = false;
};

}  // namespace Tonmerk::Zun
