/*
 * Checks how a mixture model travels between memory and disk: the exact bytes of the file, the
 * contents that are refused, what a failed save leaves behind, and how UbmCache keeps up with a
 * changing file. Mixture builds a model of two mixtures and three dimensions, and MixtureFile
 * spells out the same model as bytes. The offsets in the damage tables refer to that layout.
 */
#include <cstring>
#include <limits>
#include <string>

#include <gmock/gmock.h>

#include "algorithm/gmm/gmm_file.h"
#include "algorithm/gmm/gmm_model.h"
#include "algorithm/gmm/ubm_cache.h"
#include "support/faulty_file_system.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace Tonmerk::Zun {
namespace {

using Testing::FaultyFileSystem;
using Testing::ReadFile;
using Testing::WriteFile;

GmmInfo Mixture(double firstMean = 7) {
  GmmInfo info{2, 3, {}, {0.25, 0.75}, {firstMean, 8, 9, 10, 11, 12}, {1, 2, 3, 4, 5, 6}};
  info.UpdateLogDets();
  return info;
}

template <typename T>
std::string Bytes(std::initializer_list<T> values) {
  return {reinterpret_cast<const char*>(values.begin()), values.size() * sizeof(T)};
}

// The counts are at 0 and 4 and the weights at 8. The first mixture has 17 reserved bytes at 24,
// variances at 41 and means at 65; the second has them at 89, 106 and 130. The whole is 154 bytes
// long.
std::string MixtureFile() {
  const std::string reserved(17, '\0');
  return Bytes({2, 3}) + Bytes({0.25, 0.75}) + reserved + Bytes<double>({1, 2, 3, 7, 8, 9}) +
         reserved + Bytes<double>({4, 5, 6, 10, 11, 12});
}

TEST(GmmModel, SavesAndLoadsTheFileLayout) {
  const Testing::TempDir dir;
  GmmModel model;
  model.gmmInfo = Mixture();
  EXPECT_EQ(model.Save(""), ERROR_CODE_FAILED);
  EXPECT_EQ(model.Load(""), ERROR_CODE_FAILED);
  model.directory = dir.Path();
  model.name = "m.pb";
  ASSERT_EQ(model.Save(""), ERROR_CODE_SUCCESS);
  EXPECT_EQ(ReadFile(dir / "m.pb"), MixtureFile());

  // Loading ignores both the reserved bytes and whatever follows the last mean.
  WriteFile(dir / "m.pb", MixtureFile().replace(24, 17, 17, '\xff') + "trailing bytes");
  GmmModel loaded;
  ASSERT_EQ(loaded.Load(dir / "m.pb"), ERROR_CODE_SUCCESS);
  EXPECT_EQ(loaded.gmmInfo, Mixture());
  EXPECT_EQ(loaded.Load(dir / "absent.pb"), ERROR_CODE_FAILED);
  // The failed load has dropped the model that was there, so nothing is left to save.
  EXPECT_EQ(loaded.Save(dir / "m.pb"), ERROR_CODE_FAILED);
}

TEST(GmmModel, RefusesADamagedFile) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr size_t kWeight = 8, kVariance = 41, kMean = 146;
  const std::pair<size_t, std::string> kDamage[] = {
      {0, Bytes({0})},
      {0, Bytes({-1})},
      {0, Bytes({257})},
      {4, Bytes({0})},
      {4, Bytes({33})},
      {kWeight, Bytes({kInfinity})},
      {kWeight, Bytes({-0.25, 1.25})},  // They add up to 1, but are no weights.
      {kWeight, Bytes({0.25, 0.7499})},
      {kWeight, Bytes({0.0, 0.0})},
      {kVariance, Bytes({0.0})},
      {kVariance, Bytes({-1.0})},
      {kVariance, Bytes({kNan})},
      {kVariance, Bytes({kInfinity})},
      {kVariance, Bytes({9.9e-7})},  // The distance would leave its dimension out.
      {kVariance, Bytes({4.5e-20})},
      {kMean, Bytes({kNan})},
  };
  // The largest case, 257 mixtures of 3 dimensions, takes 8 + 257 * (8 + 17 + 48) = 18769 bytes.
  std::string padding;  // So that no count is refused merely for want of bytes.
  while (padding.size() < 20000) padding += Bytes({1.0});
  for (const auto& [at, bytes] : kDamage) {
    EXPECT_FALSE(GmmFile::Decode(MixtureFile().replace(at, bytes.size(), bytes) + padding)) << at;
  }
  // These are the lengths 0 to 153, so a file that lacks just its last byte is refused too.
  for (size_t size = 0; size < MixtureFile().size(); ++size) {
    EXPECT_FALSE(GmmFile::Decode(MixtureFile().substr(0, size))) << size;
  }
}

TEST(GmmModel, KeepsWhatTrainingCanGive) {
  constexpr size_t kWeight = 8, kVariance = 41;
  // A sum of weights that is off by 2e-7 passes, while the 0.9999 of the test above does not.
  const std::pair<size_t, std::string> kEdges[] = {
      {kWeight, Bytes({0.0, 1.0})},           // A mixture that no frame supports.
      {kWeight, Bytes({0.25, 0.75 + 2e-7})},  // As single-precision weights might add up.
      {kVariance, Bytes({1e-6})},             // Small, but the distance counts it.
      {kVariance, Bytes({1e300})},
  };
  for (const auto& [at, bytes] : kEdges) {
    EXPECT_TRUE(GmmFile::Decode(MixtureFile().replace(at, bytes.size(), bytes))) << at;
  }
}

TEST(GmmModel, ALogLineNamesARefusedFileAndWhy) {
  const Testing::TempDir dir;
  // Offset 49 is one double past the first variance at 41, hence dimension 1 of mixture 0.
  const std::pair<size_t, std::string> kDamage[] = {
      {8, Bytes({0.25, 0.25})},
      {49, Bytes({1e-9})},
  };
  const std::string kReasons[] = {"weights that add up to 0.5",
                                  "variance 1e-09 of mixture 0, dimension 1"};
  for (size_t i = 0; i < std::size(kDamage); ++i) {
    const auto& [at, bytes] = kDamage[i];
    WriteFile(dir / "m.pb", MixtureFile().replace(at, bytes.size(), bytes));
    const Testing::LogCapture log;
    GmmModel model;
    EXPECT_EQ(model.Load(dir / "m.pb"), ERROR_CODE_FAILED);
    EXPECT_TRUE(log.Contains(dir / "m.pb")) << i;
    EXPECT_TRUE(log.Contains(kReasons[i])) << i;
  }
}

TEST(GmmModel, AFailedSaveSaysSoAndLeavesAWholeModel) {
  const Testing::TempDir dir;
  GmmModel model;
  model.gmmInfo = Mixture(-1);
  // Round n makes the nth of these disk operations fail, until a save needs fewer than n and
  // passes without a fault. The file is restored before each round, so what is read afterwards
  // must be the old model or the new one, whole.
  for (int n = 1;; ++n) {
    WriteFile(dir / "m.pb", MixtureFile());
    FaultyFileSystem disk(dir.Path());
    disk.FailNth(FaultyFileSystem::kCreate | FaultyFileSystem::kWrite | FaultyFileSystem::kSync |
                     FaultyFileSystem::kRename,
                 n);
    const ErrorCode result = model.Save(dir / "m.pb");
    EXPECT_EQ(result == ERROR_CODE_SUCCESS, disk.Faults() == 0) << n;
    EXPECT_THAT(GmmFile::Read(dir / "m.pb"), testing::AnyOf(Mixture(), Mixture(-1))) << n;
    if (disk.Faults() > 0) continue;
    // Create, write, sync and rename each happen at least once, so the fifth round is the earliest
    // that can pass.
    EXPECT_GT(n, 4);
    break;
  }
}

TEST(UbmCache, FollowsItsFile) {
  const Testing::TempDir dir;
  const std::string path = dir / "ubm.pb";
  UbmCache cache;
  // The file does not exist yet. This miss must not be remembered, as the next call has to find
  // the new file.
  EXPECT_EQ(cache.Get(path), nullptr);

  WriteFile(path, MixtureFile());
  const Ubm* first = cache.Get(path);
  ASSERT_NE(first, nullptr);
  // While the file stays the same, so does the object. The pointer is not used again after the
  // file is replaced.
  EXPECT_EQ(cache.Get(path), first);

  GmmModel replacement;
  replacement.gmmInfo = Mixture(-1);
  ASSERT_EQ(replacement.Save(path), ERROR_CODE_SUCCESS);
  EXPECT_EQ(cache.Get(path)->Info(), Mixture(-1));

  WriteFile(path, "damaged");
  EXPECT_EQ(cache.Get(path), nullptr);
}

}  // namespace
}  // namespace Tonmerk::Zun
