#include "support/key_store_listener.h"

namespace Tonmerk::Testing {
namespace {

constexpr std::string_view kMarker = "SEALED:";

// Its own inverse.
std::string Scramble(std::string_view bytes) {
  std::string scrambled(bytes);
  for (char& byte : scrambled) byte ^= 0x5a;
  return scrambled;
}

}  // namespace

std::string TestKeyStoreListener::Seal(std::string_view plain) {
  return std::string(kMarker) + Scramble(plain);
}

std::optional<std::string> TestKeyStoreListener::Unseal(std::string_view cipher) {
  if (!cipher.starts_with(kMarker)) return std::nullopt;
  return Scramble(cipher.substr(kMarker.size()));
}

int32_t TestKeyStoreListener::Encrypt(std::shared_ptr<char> in, uint32_t inLen,
                                      std::shared_ptr<char>& out, uint32_t& outLen) {
  return Answer(Seal({in.get(), inLen}), out, outLen);
}

int32_t TestKeyStoreListener::Decrypt(std::shared_ptr<char> in, uint32_t inLen,
                                      std::shared_ptr<char>& out, uint32_t& outLen) {
  return Answer(Unseal({in.get(), inLen}), out, outLen);
}

int32_t TestKeyStoreListener::Answer(const std::optional<std::string>& result,
                                     std::shared_ptr<char>& out, uint32_t& outLen) {
  const int call = ++calls_;
  if (!result || failingCall_ == call || failingCall_ == kEveryCall) {
    ++failures_;
    return 1;
  }
  const auto owner = std::make_shared<std::string>(*result);
  out = std::shared_ptr<char>(owner, owner->data());
  outLen = owner->size();
  return 0;
}

}  // namespace Tonmerk::Testing
