#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zun/key_store.h"

namespace Tonmerk::Testing {

// A host's listener without the secrecy. Its cipher text is a marker followed by the scrambled
// bytes, so it refuses to decrypt what it did not encrypt. Safe to steer from any thread.
class TestKeyStoreListener : public Speech::Utils::IVeskListener {
 public:
  static std::string Seal(std::string_view plain);
  static std::optional<std::string> Unseal(std::string_view cipher);

  // Encryptions and decryptions count alike, from 1, starting with the next call.
  void FailNth(int n) { failingCall_ = calls_ + n; }
  void FailEvery() { failingCall_ = kEveryCall; }
  void Heal() { failingCall_ = kNoCall; }

  // Since construction.
  int Calls() const { return calls_; }
  int Failures() const { return failures_; }

  int32_t Encrypt(std::shared_ptr<char> in, uint32_t inLen, std::shared_ptr<char>& out,
                  uint32_t& outLen) override;
  int32_t Decrypt(std::shared_ptr<char> in, uint32_t inLen, std::shared_ptr<char>& out,
                  uint32_t& outLen) override;

 private:
  static constexpr int kNoCall = 0;
  static constexpr int kEveryCall = -1;

  int32_t Answer(const std::optional<std::string>& result, std::shared_ptr<char>& out,
                 uint32_t& outLen);

  std::atomic<int> calls_ = 0;
  std::atomic<int> failures_ = 0;
  std::atomic<int> failingCall_ = kNoCall;
};

// Gives the process a key store for as long as it lives. Create it before any other client.
class ScopedKeyStore {
 public:
  ScopedKeyStore() { Speech::Utils::KeyStoreUtils::CreateInstance(Handle(), listener_); }
  ~ScopedKeyStore() { Speech::Utils::KeyStoreUtils::ReleaseInstance(Handle()); }
  ScopedKeyStore(const ScopedKeyStore&) = delete;
  ScopedKeyStore& operator=(const ScopedKeyStore&) = delete;

  TestKeyStoreListener& Listener() const { return *listener_; }

 private:
  uint64_t Handle() const { return reinterpret_cast<uintptr_t>(this); }

  std::shared_ptr<TestKeyStoreListener> listener_ = std::make_shared<TestKeyStoreListener>();
};

}  // namespace Tonmerk::Testing
