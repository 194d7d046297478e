// The key store as a host meets it, through libzun.so.
#include "zun/key_store.h"

#include <unistd.h>

#include <functional>
#include <stdexcept>

#include <gmock/gmock.h>

#include "support/faulty_file_system.h"
#include "support/files.h"
#include "support/key_store_listener.h"

namespace Tonmerk::Speech::Utils {
namespace {

using namespace Testing;

// Takes the text by value because Encrypt wants a pointer to bytes that may be changed. An
// instance must exist, as the pointer isn't checked.
int32_t EncryptText(std::string text, const std::string& path) {
  return KeyStoreUtils::GetInstance()->Encrypt(reinterpret_cast<uint8_t*>(text.data()), text.size(),
                                               path);
}

TEST(KeyStore, KeepsItsFirstListenerUntilTheLastClientLeaves) {
  const TempDir dir;
  const auto first = std::make_shared<TestKeyStoreListener>();
  const auto second = std::make_shared<TestKeyStoreListener>();
  EXPECT_EQ(KeyStoreUtils::GetInstance(), nullptr);
  KeyStoreUtils::CreateInstance(1, first);
  KeyStoreUtils::CreateInstance(2, second);
  // A client that registers twice still counts once: the single release of 2 below ends the store.
  KeyStoreUtils::CreateInstance(2, second);
  KeyStoreUtils::ReleaseInstance(1);
  // An unknown client is ignored and doesn't take the place of client 2.
  KeyStoreUtils::ReleaseInstance(99);
  EXPECT_EQ(EncryptText("text", dir / "f"), 0);
  // The first listener goes on serving even though the client that brought it has left.
  EXPECT_EQ(first->Calls(), 1);

  KeyStoreUtils::ReleaseInstance(2);
  EXPECT_EQ(KeyStoreUtils::GetInstance(), nullptr);
  // Only the test's own pointer is left, so the store has let go of the listener.
  EXPECT_EQ(first.use_count(), 1);

  // A store without a listener exists but can't encrypt.
  KeyStoreUtils::CreateInstance(3, nullptr);
  EXPECT_EQ(EncryptText("text", dir / "f"), -1);
  KeyStoreUtils::ReleaseInstance(3);
}

TEST(KeyStore, EncryptsAFileOntoItselfAndDecryptsIt) {
  const TempDir dir;
  const ScopedKeyStore registration;
  IKeyStore& keyStore = *KeyStoreUtils::GetInstance();
  WriteFile(dir / "f", "text");
  ASSERT_EQ(keyStore.Encrypt(dir / "f", dir / "f"), 0);
  EXPECT_EQ(ReadFile(dir / "f"), TestKeyStoreListener::Seal("text"));

  uint8_t plain[16];
  uint32_t length = 0;
  // The length comes back twice, as the result and in the last argument.
  EXPECT_EQ(keyStore.Decrypt(dir / "f", plain, length), 4);
  EXPECT_EQ(std::string(plain, plain + length), "text");

  WriteFile(dir / "empty", "");
  EXPECT_EQ(keyStore.Decrypt(dir / "empty", plain, length), -1);
  EXPECT_EQ(keyStore.Decrypt(dir / "f", nullptr, length), -1);
  // Lengths from 1 to 100 MiB are accepted. The largest one here goes far beyond the 16 bytes of
  // the array, so it must be refused before anything is read.
  for (const int32_t invalid : {0, -1, 100 * 1024 * 1024 + 1}) {
    EXPECT_EQ(keyStore.Encrypt(plain, invalid, dir / "f"), -1);
  }
}

// A host's own folders may well be reached through a link, as shared storage often is.
TEST(KeyStore, WritesAHostsFileThroughALinkAboveIt) {
  const TempDir dir;
  const ScopedKeyStore registration;
  IKeyStore& keyStore = *KeyStoreUtils::GetInstance();
  WriteFile(dir / "real/plain", "text");
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "via").c_str()), 0);

  EXPECT_EQ(EncryptText("text", dir / "via/bytes"), 0);
  EXPECT_EQ(keyStore.Encrypt(dir / "via/plain", dir / "via/file"), 0);
  // Read by the real path, which shows that the file landed behind the link and didn't replace it.
  EXPECT_EQ(ReadFile(dir / "real/bytes"), TestKeyStoreListener::Seal("text"));
  EXPECT_EQ(ReadFile(dir / "real/file"), TestKeyStoreListener::Seal("text"));
}

TEST(KeyStore, AFailedEncryptionKeepsThePreviousFile) {
  const TempDir dir;
  const ScopedKeyStore registration;
  WriteFile(dir / "f", "old");
  // Here the listener fails, before the disk gets its turn in the loop below.
  registration.Listener().FailNth(1);
  EXPECT_EQ(EncryptText("new", dir / "f"), -1);

  using Disk = FaultyFileSystem;
  Disk disk(dir.Path());
  // One failure for each kind of call in a write. The same file goes through all of them, so the
  // check after the loop covers every failure at once.
  for (const auto call : {Disk::kCreate, Disk::kWrite, Disk::kSync, Disk::kClose, Disk::kRename}) {
    disk.FailNth(call, 1);
    EXPECT_EQ(EncryptText("new", dir / "f"), -1) << call;
  }
  EXPECT_EQ(ReadFile(dir / "f"), "old");
  EXPECT_THAT(ListFiles(dir.Path()), testing::ElementsAre("f"));
}

// Claims success whatever `answer` makes of the outputs.
struct WaywardListener : TestKeyStoreListener {
  int32_t Decrypt(std::shared_ptr<char> in, uint32_t inLen, std::shared_ptr<char>& out,
                  uint32_t& outLen) override {
    // Hands the input back as the output, a valid answer until the case at hand spoils it.
    out = in;
    outLen = inLen;
    answer(out, outLen);
    return 0;
  }

  std::function<void(std::shared_ptr<char>&, uint32_t&)> answer;
};

TEST(KeyStore, DoesNotTrustWhatTheListenerAnswers) {
  const TempDir dir;
  WriteFile(dir / "f", "1234");
  const auto listener = std::make_shared<WaywardListener>();
  KeyStoreUtils::CreateInstance(1, listener);
  // Only the untouched answer passes. A length of 5 would run past the four bytes given, a length
  // of 0 or a null output holds no text, and an exception must become -1 instead of reaching the
  // host.
  const std::pair<decltype(listener->answer), int32_t> cases[] = {
      {[](auto&, auto&) {}, 4},
      {[](auto&, auto& length) { ++length; }, -1},
      {[](auto&, auto& length) { length = 0; }, -1},
      {[](auto& out, auto&) { out.reset(); }, -1},
      {[](auto&, auto&) { throw std::runtime_error("no key"); }, -1},
  };
  for (const auto& [answer, expected] : cases) {
    listener->answer = answer;
    uint8_t plain[4];
    // A value no case produces, so the check below shows that a failed call leaves the length as
    // it was.
    uint32_t length = 77;
    EXPECT_EQ(KeyStoreUtils::GetInstance()->Decrypt(dir / "f", plain, length), expected);
    EXPECT_EQ(length, expected < 0 ? 77U : 4U);
  }
  // The store is shared by the whole process and would otherwise outlast this test, holding its
  // listener.
  KeyStoreUtils::ReleaseInstance(1);
}

}  // namespace
}  // namespace Tonmerk::Speech::Utils
