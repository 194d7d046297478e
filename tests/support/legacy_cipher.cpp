// AES-128 encryption straight from its definition, sharing nothing with the library's decryption.
#include "support/legacy_cipher.h"

#include <array>
#include <bit>
#include <cstdint>

namespace Tonmerk::Testing {
namespace {

constexpr size_t kBlockSize = 16;
using Block = std::array<uint8_t, kBlockSize>;

uint8_t Double(uint8_t x) { return (x << 1) ^ (x >> 7) * 0x1b; }

uint8_t Substitute(uint8_t x) {
  static const auto box = [] {
    std::array<uint8_t, 255> powers = {1};
    for (size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] ^ Double(powers[i - 1]);
    std::array<uint8_t, 256> table = {0x63};
    for (size_t i = 0; i < powers.size(); ++i) {
      const uint8_t b = powers[(powers.size() - i) % powers.size()];
      table[powers[i]] =
          b ^ std::rotl(b, 1) ^ std::rotl(b, 2) ^ std::rotl(b, 3) ^ std::rotl(b, 4) ^ 0x63;
    }
    return table;
  }();
  return box[x];
}

Block FromHex(const std::string& hex) {
  Block block{};
  for (size_t i = 0; i < kBlockSize; ++i) block[i] = std::stoi(hex.substr(2 * i, 2), nullptr, 16);
  return block;
}

Block MixColumns(const Block& in) {
  Block out{};
  for (size_t i = 0; i < kBlockSize; ++i) {
    const auto below = [&](size_t rows) { return in[i / 4 * 4 + (i + rows) % 4]; };
    out[i] = Double(below(0) ^ below(1)) ^ below(1) ^ below(2) ^ below(3);
  }
  return out;
}

Block EncryptBlock(Block state, Block key) {
  uint8_t roundConstant = 1;
  for (int round = 1; round <= 10; ++round) {
    Block shifted{};
    for (size_t i = 0; i < kBlockSize; ++i) {
      const size_t from = i * 5 % kBlockSize;
      shifted[i] = Substitute(state[from] ^ key[from]);
    }
    state = round < 10 ? MixColumns(shifted) : shifted;

    key[0] ^= roundConstant;
    for (size_t i = 0; i < kBlockSize; ++i) {
      key[i] ^= i < 4 ? Substitute(key[12 + (i + 1) % 4]) : key[i - 4];
    }
    roundConstant = Double(roundConstant);
  }
  for (size_t i = 0; i < kBlockSize; ++i) state[i] ^= key[i];
  return state;
}

}  // namespace

std::string LegacyEncrypt(std::string_view plain) {
  const size_t padding = kBlockSize - plain.size() % kBlockSize;
  return LegacyEncryptUnpadded(std::string(plain).append(padding, static_cast<char>(padding)));
}

std::string LegacyEncryptUnpadded(std::string_view blocks) {
  const Block key = FromHex(ZUN_LEGACY_CIPHER_KEY);
  Block chain = FromHex(ZUN_LEGACY_CIPHER_IV);
  std::string cipher;
  for (size_t start = 0; start < blocks.size(); start += kBlockSize) {
    for (size_t i = 0; i < kBlockSize; ++i) chain[i] ^= blocks.at(start + i);
    chain = EncryptBlock(chain, key);
    cipher.append(chain.begin(), chain.end());
  }
  return cipher;
}

}  // namespace Tonmerk::Testing
