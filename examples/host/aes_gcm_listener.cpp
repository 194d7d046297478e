/*
 * Seals and opens buffers with AES-256-GCM through OpenSSL, under one key that the constructor
 * reads and the destructor wipes. Encrypt writes nonce, body and tag in a row, and Decrypt finds
 * them by the same offsets, so the layout must change in both at once. Each works in a new buffer
 * and hands it over after the last OpenSSL call has succeeded, so on -1 the caller's out and
 * outLen are untouched.
 */
#include "host/aes_gcm_listener.h"

#include <fstream>
#include <stdexcept>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace Example {
namespace {

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
constexpr uint32_t kOverhead = kNonceSize + kTagSize;

using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Context NewContext() { return {EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free}; }

// A shared_ptr<char> would call delete by default; an array needs delete[].
std::shared_ptr<char> NewBuffer(uint32_t size) {
  return {new char[size], std::default_delete<char[]>()};
}

unsigned char* Bytes(const std::shared_ptr<char>& buffer) {
  return reinterpret_cast<unsigned char*>(buffer.get());
}

}  // namespace

AesGcmListener::AesGcmListener(const std::string& keyFile) : key_(kKeySize) {
  std::ifstream file(keyFile, std::ios::binary);
  // After 32 bytes, peek must find the end: 31 bytes fail the read, 33 the peek.
  if (!file.read(reinterpret_cast<char*>(key_.data()), kKeySize) || file.peek() != EOF) {
    throw std::runtime_error(keyFile + ": not a file of 32 bytes");
  }
}

AesGcmListener::~AesGcmListener() { OPENSSL_cleanse(key_.data(), key_.size()); }

int32_t AesGcmListener::Encrypt(std::shared_ptr<char> in, uint32_t inLen,
                                std::shared_ptr<char>& out, uint32_t& outLen) {
  std::shared_ptr<char> sealed = NewBuffer(inLen + kOverhead);
  unsigned char* nonce = Bytes(sealed);
  unsigned char* body = nonce + kNonceSize;
  unsigned char* tag = body + inLen;

  const Context context = NewContext();
  int size = 0;
  // The nonce must be filled before the init reads it, and the tag exists only after the final
  // step. A nonce must not recur under one key in GCM, so each call draws a new one.
  if (!context || RAND_bytes(nonce, kNonceSize) != 1 ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
      EVP_EncryptUpdate(context.get(), body, &size, Bytes(in), static_cast<int>(inLen)) != 1 ||
      EVP_EncryptFinal_ex(context.get(), body + size, &size) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) {
    return -1;
  }
  out = std::move(sealed);
  outLen = inLen + kOverhead;
  return 0;
}

int32_t AesGcmListener::Decrypt(std::shared_ptr<char> in, uint32_t inLen,
                                std::shared_ptr<char>& out, uint32_t& outLen) {
  // Without this, the subtraction below would wrap: 27 - 28 is 4294967295. A length of 28 is an
  // empty text.
  if (inLen < kOverhead) return -1;
  const uint32_t plainLen = inLen - kOverhead;
  std::shared_ptr<char> plain = NewBuffer(plainLen);
  unsigned char* nonce = Bytes(in);
  unsigned char* body = nonce + kNonceSize;
  unsigned char* tag = body + plainLen;

  const Context context = NewContext();
  int size = 0;
  // The tag is set before the final call, which fails on a mismatch. Until then the bytes in plain
  // are unverified.
  if (!context ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
      EVP_DecryptUpdate(context.get(), Bytes(plain), &size, body, static_cast<int>(plainLen)) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(context.get(), Bytes(plain) + size, &size) != 1) {
    return -1;
  }
  out = std::move(plain);
  outLen = plainLen;
  return 0;
}

}  // namespace Example
