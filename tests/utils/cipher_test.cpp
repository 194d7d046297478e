/*
 * Checks decryption of the legacy cipher, first on buffers in memory and then as a plain copy
 * written to disk. The buffer tests compare Crypt with published AES vectors and with text sealed
 * by the test support code, and pin down which padding, lengths and keys are refused. The
 * PlainCopy tests share a folder whose "enc" file the fixture writes before each test, and use a
 * faulty disk to see how "plain" comes to exist.
 */
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>

#include "support/faulty_file_system.h"
#include "support/files.h"
#include "support/legacy_cipher.h"
#include "support/log_capture.h"
#include "utils/crypt.h"

namespace Tonmerk::Speech::Utils {
namespace {

namespace fs = std::filesystem;
using namespace Testing;
using testing::ElementsAre;

// Takes two hex digits for each byte, in either case; an empty string gives no bytes.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(std::stoi(hex.substr(i, 2), {}, 16));
  return bytes;
}

// Decrypts a copy, because DecryptBuffer works in place and the callers go on using their cipher
// text.
std::optional<size_t> PlainLength(const Crypt& crypt, const std::string& cipher) {
  std::vector<uint8_t> buffer(cipher.begin(), cipher.end());
  return crypt.DecryptBuffer(buffer);
}

TEST(Crypt, DecryptsThePublishedVectors) {
  // NIST SP 800-38A, F.2.2. Its last plain byte happens to be a padding length of 16.
  auto buffer = FromHex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  const Crypt crypt("2b7e151628aed2a6abf7158809cf4f3c", "00CF3BA3E3CC6CC2887CA4115725F521");
  // The length returned leaves out the padding: 64 bytes less 16 give 48. The buffer itself keeps
  // its size, so the next check sees all 64 decrypted bytes, padding included.
  EXPECT_EQ(crypt.DecryptBuffer(buffer), 48U);
  EXPECT_EQ(buffer, FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710"));

  // FIPS-197, C.1.
  buffer = FromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
  AesDecryptor({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}).DecryptBuffer({}, buffer);
  EXPECT_EQ(buffer, FromHex("00112233445566778899aabbccddeeff"));
}

// The bytes before the last are all 'x', so they never form a proper padding, and still 32 bytes
// ending in 16 give 16. A last byte of 0 takes nothing off, and one above 16 is refused. Padding
// must leave at least one byte: 16 bytes ending in 15 give 1, while 16 bytes ending in 16 are
// refused.
TEST(Crypt, OnlyTheLastByteDecidesThePadding) {
  const struct {
    size_t length;
    uint8_t lastByte;
    std::optional<size_t> plainLength;
  } cases[] = {{32, 16, 16}, {32, 0, 32}, {32, 17, {}}, {32, 200, {}}, {16, 16, {}}, {16, 15, 1}};
  for (const auto& c : cases) {
    const std::string plain = std::string(c.length - 1, 'x') + static_cast<char>(c.lastByte);
    // The plus sign prints the byte as a number instead of a character.
    EXPECT_EQ(PlainLength(Crypt(), LegacyEncryptUnpadded(plain)), c.plainLength) << +c.lastByte;
  }
}

TEST(Crypt, RefusesPartialBlocksAndAMissingKey) {
  const LogCapture log;
  const std::string cipher = LegacyEncrypt("some text");
  EXPECT_FALSE(PlainLength(Crypt(), ""));
  EXPECT_FALSE(PlainLength(Crypt(), cipher + '\1'));
  EXPECT_FALSE(PlainLength(Crypt("", ""), cipher));
  EXPECT_TRUE(log.Contains("built without ZUN_LEGACY_CIPHER_KEY"));
}

class PlainCopy : public testing::Test {
 protected:
  PlainCopy() { WriteFile(dir_ / "enc", LegacyEncrypt("the configuration")); }
  bool Decrypt() { return Crypt().Decrypt(dir_ / "enc", dir_ / "plain"); }

  TempDir dir_;
};

TEST_F(PlainCopy, IsWrittenOnceAndForItsOwnerOnly) {
  const FaultyFileSystem disk(dir_.Path());
  {
    // The threads join when this block ends, so all four have finished before the history is read.
    // Each must report success, though only one of them may rename a file into place.
    std::vector<std::jthread> racers;
    for (int i = 0; i < 4; ++i) racers.emplace_back([this] { EXPECT_TRUE(Decrypt()); });
  }
  EXPECT_EQ(std::ranges::count(disk.History(), "rename /plain"), 1);
  EXPECT_EQ(ReadFile(dir_ / "plain"), "the configuration");
  EXPECT_EQ(fs::status(dir_ / "plain").permissions(), fs::perms{0600});
  EXPECT_THAT(ListFiles(dir_.Path()), ElementsAre("enc", "plain"));
}

TEST_F(PlainCopy, NeverAppearsHalfWritten) {
  FaultyFileSystem disk(dir_.Path());
  // Only the first write fails, so the second Decrypt below shows that a failed attempt doesn't
  // block a later one.
  disk.FailNth(FaultyFileSystem::kWrite, 1);
  EXPECT_FALSE(Decrypt());
  EXPECT_THAT(ListFiles(dir_.Path()), ElementsAre("enc"));
  EXPECT_TRUE(Decrypt());
}

TEST_F(PlainCopy, IsNotMadeOfAFileTooLong) {
  const LogCapture log;
  // The 17 characters take two cipher blocks, 32 bytes, so a buffer of 31 is refused even though
  // the plain text alone would fit.
  std::array<uint8_t, 31> tooShort{};
  EXPECT_FALSE(Crypt().Decrypt(dir_ / "enc", tooShort));
  // The size stays a multiple of 16, so it is the length that gets refused and not a partial
  // block: 20971520 + 16 = 20971536, the number in the log.
  fs::resize_file(dir_ / "enc", 20 * 1024 * 1024 + 16);
  EXPECT_FALSE(Decrypt());
  EXPECT_TRUE(log.Contains("plain file size error: 20971536"));
}

}  // namespace
}  // namespace Tonmerk::Speech::Utils
