/*
 * Pins down with exact numbers how 16-bit samples are levelled, stripped of silence and filtered,
 * and how a recording is saved to and loaded from a file. The file tests share a fixture whose
 * Load helper writes given bytes, loads them and returns what the file holds afterwards, so one
 * call shows both the result code and any rewriting on disk. The key store stays registered unless
 * a test resets it.
 */
#include <cmath>
#include <filesystem>

#include <gmock/gmock.h>

#include "support/faulty_file_system.h"
#include "support/files.h"
#include "support/key_store_listener.h"
#include "support/legacy_cipher.h"
#include "support/log_capture.h"
#include "utils/key_store_agent.h"
#include "utils/pcm_data.h"
#include "utils/pcm_preprocess.h"

namespace Tonmerk::Zun {
namespace {

using namespace SpeechUtils;
using namespace Testing;
using testing::ElementsAre;
using testing::FloatNear;
using Samples = std::vector<int16_t>;

// The peak ends at 23197 whether it was lower or higher before. From a peak of 2000 the gain is
// about 11.5986, so 1000 gives 11598.6, stored as 11598, and -1 gives -11, not -12.
TEST(PcmPreprocess, NormalisesThePeakAndTruncatesTowardZero) {
  EXPECT_THAT(DoDBNorm(Samples{1000, -2000, 500, -1}), ElementsAre(11598, -23197, 5799, -11));
  EXPECT_THAT(DoDBNorm(Samples{-32768, 5}), ElementsAre(-23197, 3));
  EXPECT_THAT(DoDBNorm(Samples{0, 0}), ElementsAre(0, 0));
  EXPECT_TRUE(DoDBNorm({}).empty());
}

// `length` samples without two equal neighbours, whose magnitudes sum to 50 each plus `extra`.
Samples Hum(size_t length, int16_t extra) {
  Samples samples(length);
  for (size_t i = 0; i < length; ++i) samples[i] = i % 2 == 0 ? 50 : -50;
  samples[0] += extra;
  return samples;
}

Samples operator+(Samples first, const Samples& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A frame is 1600 samples, or the remainder at the end, and is dropped when its mean magnitude is
// 50 or less: a sum of 80000 goes, 80001 stays. Hum(1599, 1) sums to 79951 and stays only if
// divided by its own length without truncation. Runs of four equal samples go, runs of three stay.
TEST(PcmPreprocess, DeletesQuietFramesAndStuckRuns) {
  constexpr int16_t k = 3000;
  // Runs are counted in the input, so the 7s that meet once the k between them are gone are kept.
  const struct {
    Samples in, out;
  } cases[] = {
      {Hum(1600, 0) + Hum(1600, 1) + Hum(1599, 0), Hum(1600, 1)},
      {Hum(1600, 0) + Hum(1599, 1), Hum(1599, 1)},
      {{7, k, k, k, k, k, 9}, {7, 9}},
      {{k, k, k, 9}, {k, k, k, 9}},
      {{0, 0, k, 0, 0}, {k, 0, 0}},
      {{k, k, k, k, 1, 1, 1, 1, k, k, k}, {k, k, k}},
      {{7, 7, k, k, k, k, 7, 7}, {7, 7, 7, 7}},
      // A run is counted within its frame only.
      {Hum(1597, 1) + Samples(6, k), Hum(1597, 1) + Samples(6, k)},
      {Hum(1600, 1) + Samples{0, k}, Hum(1600, 1) + Samples{k}},
      {Samples(1600, -32768), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(DeleteSilence(c.in), c.out) << "case " << &c - cases;
}

// Each later output is 0.544062 of its own sample plus 0.455938, which is exp(-2 * pi * 2000 /
// 16000), of the input before it. The third is 0 because it uses the old second input, not the
// 0.455938 just written there.
TEST(PcmPreprocess, FiltersWithTwoTaps) {
  std::vector<float> samples = {1, 0, 0, 1};
  for (const FilterParams invalid : {FilterParams{0, 16000}, {2000, -1}, {NAN, 16000}}) {
    FilterProcess(samples, invalid);
  }
  FilterProcess(samples, {.fc = 2000, .fs = 16000});
  EXPECT_THAT(samples, ElementsAre(1, FloatNear(0.455938, 1e-6), 0, FloatNear(0.544062, 1e-6)));
}

class PcmFile : public testing::Test {
 protected:
  static constexpr char kBytes[] = "\x01\x02\xff\xff";

  static PcmData Recording(bool encrypt) {
    PcmData data(std::shared_ptr<int16_t[]>(new int16_t[]{0x0201, -1}), 2);
    data.SetEncrypt(encrypt);
    return data;
  }

  // The content of the file after a recording was loaded from it.
  std::string Load(const std::string& content, bool encrypt, int32_t type, ErrorCode expected) {
    WriteFile(path_, content);
    loaded_ = PcmData();
    loaded_.SetEncrypt(encrypt);
    EXPECT_EQ(loaded_.Load(path_, type), expected);
    return ReadFile(path_);
  }

  Samples Loaded() const { return {loaded_.Samples().begin(), loaded_.Samples().end()}; }

  TempDir dir_;
  std::string path_ = dir_ / "pcm";
  // Optional so that a test can take the key store away midway.
  std::optional<ScopedKeyStore> keyStore_{std::in_place};
  PcmData loaded_;
};

TEST_F(PcmFile, IsSavedPlainOrThroughTheKeyStore) {
  EXPECT_EQ(Recording(false).Save(path_), ERROR_CODE_SUCCESS);
  EXPECT_EQ(ReadFile(path_), kBytes);
  EXPECT_EQ(Recording(true).Save(path_), ERROR_CODE_SUCCESS);
  EXPECT_EQ(ReadFile(path_), TestKeyStoreListener::Seal(kBytes));
}

TEST_F(PcmFile, SurvivesASaveThatFails) {
  WriteFile(path_, "old");
  EXPECT_EQ(PcmData().Save(path_), ERROR_CODE_INVALID_BUFFER);
  EXPECT_EQ(Recording(false).Save(""), ERROR_CODE_FILE_ERROR);
  {
    FaultyFileSystem disk(dir_.Path());
    disk.FailEvery(FaultyFileSystem::kWrite);
    EXPECT_EQ(Recording(false).Save(path_), ERROR_CODE_FILE_ERROR);
    EXPECT_EQ(Recording(true).Save(path_), ERROR_CODE_FAILED);
  }
  // Without a key store an encrypted save must fail, not fall back to plain bytes.
  const LogCapture log;
  keyStore_.reset();
  EXPECT_EQ(Recording(true).Save(path_), ERROR_CODE_FAILED);
  EXPECT_TRUE(log.Contains("encrypt, no keystore avaliable"));
  EXPECT_EQ(ReadFile(path_), "old");
}

// An odd byte count is completed with a zero, so the lone 03 loads as 0x0003. Plain content is
// sealed with that fourth byte, legacy content with its original three.
TEST_F(PcmFile, LoadsEveryFormAndConvertsTheOlderOnes) {
  const std::string odd = "\x01\x02\x03";
  const std::string sealed = TestKeyStoreListener::Seal(odd);
  const struct {
    std::string before;
    bool encrypt;
    PcmEncryptType type;
    std::string after;
  } cases[] = {
      {odd, false, PCM_ENCRYPT_TYPE_KEY_STORE, odd},
      {sealed, true, PCM_ENCRYPT_TYPE_KEY_STORE, sealed},
      {odd, true, PCM_ENCRYPT_TYPE_PLAIN, TestKeyStoreListener::Seal(odd + '\0')},
      {LegacyEncrypt(odd), true, PCM_ENCRYPT_TYPE_LEGACY_AES, sealed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Load(c.before, c.encrypt, c.type, ERROR_CODE_SUCCESS), c.after);
    EXPECT_THAT(Loaded(), ElementsAre(0x0201, 0x0003));
  }
}

// A failed conversion costs neither the file nor the samples: Load reports an error, yet the
// recording is there.
TEST_F(PcmFile, SurvivesAConversionThatFails) {
  FaultyFileSystem disk(dir_.Path());
  disk.FailEvery(FaultyFileSystem::kWrite);
  const std::pair<std::string, PcmEncryptType> cases[] = {
      {kBytes, PCM_ENCRYPT_TYPE_PLAIN}, {LegacyEncrypt(kBytes), PCM_ENCRYPT_TYPE_LEGACY_AES}};
  for (const auto& [content, type] : cases) {
    EXPECT_EQ(Load(content, true, type, ERROR_CODE_FAILED), content);
    EXPECT_THAT(Loaded(), ElementsAre(0x0201, -1));
  }
}

TEST_F(PcmFile, LoadsNothingFromABadFile) {
  // Must come first, while the file does not exist yet.
  EXPECT_EQ(loaded_.Load(path_, 0), ERROR_CODE_FILE_ERROR);
  const std::pair<std::string, int32_t> cases[] = {{"", PCM_ENCRYPT_TYPE_PLAIN},
                                                   {kBytes, PCM_ENCRYPT_TYPE_KEY_STORE},
                                                   {kBytes, PCM_ENCRYPT_TYPE_LEGACY_AES},
                                                   {kBytes, 3}};
  for (const auto& [content, type] : cases) {
    EXPECT_EQ(Load(content, true, type, ERROR_CODE_FAILED), content);
    EXPECT_EQ(loaded_.Size(), 0U);
  }
  std::filesystem::resize_file(path_, 100 * 1024 * 1024 + 1);
  EXPECT_EQ(PcmData().Load(path_, 0), ERROR_CODE_FAILED);
}

// The content opens to four bytes, one more than the room, as when a file gets longer after it was
// measured.
TEST_F(PcmFile, ThatGrewDoesNotOverrunTheRoomMadeForIt) {
  WriteFile(path_, TestKeyStoreListener::Seal(kBytes));
  std::array<uint8_t, 3> room{};
  EXPECT_FALSE(Speech::Utils::KeyStoreAgent::Decrypt(path_, room));
}

}  // namespace
}  // namespace Tonmerk::Zun
