#include "utils/aes_decryptor.h"

#include <algorithm>
#include <bit>

namespace Tonmerk::Speech::Utils {
namespace {

using ByteTable = std::array<uint8_t, 256>;

// The product in GF(2^8), modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t Multiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  for (; b != 0; b >>= 1) {
    if ((b & 1) != 0) product ^= a;
    a = (a << 1) ^ ((a & 0x80) != 0 ? 0x1b : 0);
  }
  return product;
}

// Each byte's multiplicative inverse, put through the cipher's affine map.
constexpr ByteTable kSBox = [] {
  constexpr uint8_t kGenerator = 0x03;
  constexpr uint8_t kInverseOfGenerator = 0xf6;
  constexpr uint8_t kAffineOffset = 0x63;
  ByteTable box = {kAffineOffset};
  uint8_t value = 1;
  uint8_t inverse = 1;
  do {
    box[value] = kAffineOffset;
    for (int turn = 0; turn < 5; ++turn) box[value] ^= std::rotl(inverse, turn);
    value = Multiply(value, kGenerator);
    inverse = Multiply(inverse, kInverseOfGenerator);
  } while (value != 1);
  return box;
}();

constexpr ByteTable kInverseSBox = [] {
  ByteTable box{};
  for (size_t i = 0; i < box.size(); ++i) box[kSBox[i]] = i;
  return box;
}();

constexpr ByteTable MultiplesOf(uint8_t factor) {
  ByteTable multiples{};
  for (size_t i = 0; i < multiples.size(); ++i) multiples[i] = Multiply(i, factor);
  return multiples;
}

// The first row of the inverse mixing matrix; each further row is the one above, rotated.
constexpr ByteTable kInverseMix[] = {MultiplesOf(0x0e), MultiplesOf(0x0b), MultiplesOf(0x0d),
                                     MultiplesOf(0x09)};

// The state is 4 x 4 bytes, column by column.
constexpr size_t At(size_t row, size_t column) { return 4 * (column % 4) + row % 4; }

void Xor(AesBlock& state, const AesBlock& other) {
  for (size_t i = 0; i < kAesBlockSize; ++i) state[i] ^= other[i];
}

void InvShiftRowsAndSubBytes(AesBlock& state) {
  const AesBlock before = state;
  for (size_t column = 0; column < 4; ++column) {
    for (size_t row = 0; row < 4; ++row) {
      state[At(row, column + row)] = kInverseSBox[before[At(row, column)]];
    }
  }
}

void InvMixColumns(AesBlock& state) {
  const AesBlock before = state;
  for (size_t column = 0; column < 4; ++column) {
    for (size_t row = 0; row < 4; ++row) {
      uint8_t sum = 0;
      for (size_t k = 0; k < 4; ++k) sum ^= kInverseMix[k][before[At(row + k, column)]];
      state[At(row, column)] = sum;
    }
  }
}

AesBlock NextRoundKey(const AesBlock& previous, uint8_t roundConstant) {
  AesBlock key = previous;
  key[0] ^= roundConstant;
  for (size_t row = 0; row < 4; ++row) key[row] ^= kSBox[previous[At(row + 1, 3)]];
  for (size_t i = 4; i < kAesBlockSize; ++i) key[i] ^= key[i - 4];
  return key;
}

}  // namespace

AesDecryptor::AesDecryptor(const AesBlock& key) : roundKeys_{key} {
  uint8_t roundConstant = 1;
  for (size_t round = 1; round <= kRounds; ++round) {
    roundKeys_[round] = NextRoundKey(roundKeys_[round - 1], roundConstant);
    roundConstant = Multiply(roundConstant, 2);
  }
}

void AesDecryptor::DecryptBuffer(const AesBlock& iv, std::span<uint8_t> buffer) const {
  AesBlock previous = iv;
  for (; buffer.size() >= kAesBlockSize; buffer = buffer.subspan(kAesBlockSize)) {
    AesBlock cipher;
    std::copy_n(buffer.begin(), kAesBlockSize, cipher.begin());
    AesBlock state = cipher;
    InvCipher(state);
    Xor(state, previous);
    std::ranges::copy(state, buffer.begin());
    previous = cipher;
  }
}

void AesDecryptor::InvCipher(AesBlock& state) const {
  Xor(state, roundKeys_[kRounds]);
  for (size_t round = kRounds - 1; round > 0; --round) {
    InvShiftRowsAndSubBytes(state);
    Xor(state, roundKeys_[round]);
    InvMixColumns(state);
  }
  InvShiftRowsAndSubBytes(state);
  Xor(state, roundKeys_[0]);
}

}  // namespace Tonmerk::Speech::Utils
