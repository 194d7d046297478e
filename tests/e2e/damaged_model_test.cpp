// Single flipped bits in the weights and variances of a GMM file, as a host meets them: none may
// let in a stranger whom the healthy model keeps out, and a model that the engine refuses is named
// in its log, with the reason.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/tee/tee_control.h"
#include "support/host.h"

namespace Tonmerk::Testing {
namespace {

constexpr char kUbmName[] = "zun_model_03.pb";
constexpr char kEnrolledModel[] = "enroll/ghmm/enroll_model.pb";
constexpr int kOwner = 2;
// The strangers whose scores come nearest to the owner's.
constexpr int kStrangers[] = {10, 12, 14, 16};

// Builds under a sanitizer or an emulator flip only every few values of each kind.
#ifndef ZUN_SWEEP_STRIDE
#define ZUN_SWEEP_STRIDE 1
#endif
constexpr size_t kStride = ZUN_SWEEP_STRIDE;

// The sign, every bit of the exponent, and bits of the mantissa from the top down.
constexpr int kBits[] = {63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 49, 44, 20};

// The layout of a GMM file: two int32 counts, the weights, then for each mixture 17 reserved bytes,
// its variances and its means, all float64.
class GmmFile {
 public:
  explicit GmmFile(std::string bytes) : bytes_(std::move(bytes)) {
    std::memcpy(&mixtures_, bytes_.data(), sizeof mixtures_);
    std::memcpy(&dim_, bytes_.data() + sizeof mixtures_, sizeof dim_);
  }

  const std::string& Bytes() const { return bytes_; }

  // Where each weight begins.
  std::vector<size_t> WeightOffsets() const {
    std::vector<size_t> offsets;
    offsets.reserve(mixtures_);
    for (int32_t m = 0; m < mixtures_; ++m) offsets.push_back(WeightAt(m));
    return offsets;
  }

  // Where each variance begins.
  std::vector<size_t> VarianceOffsets() const {
    std::vector<size_t> offsets;
    for (int32_t m = 0; m < mixtures_; ++m) {
      for (int32_t d = 0; d < dim_; ++d) offsets.push_back(MixtureAt(m) + kReserved + 8 * d);
    }
    return offsets;
  }

  // The `count` mixtures of the largest weights, their weights scaled to add up to 1 again.
  GmmFile Strongest(int32_t count) const {
    std::vector<int32_t> order(mixtures_);
    std::iota(order.begin(), order.end(), 0);
    std::ranges::stable_sort(order, std::greater{}, [this](int32_t m) { return Weight(m); });
    order.resize(count);
    double total = 0;
    for (const int32_t m : order) total += Weight(m);

    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &count, sizeof count);
    std::memcpy(bytes.data() + sizeof count, &dim_, sizeof dim_);
    for (const int32_t m : order) {
      const double weight = Weight(m) / total;
      bytes.append(reinterpret_cast<const char*>(&weight), sizeof weight);
    }
    for (const int32_t m : order) bytes.append(bytes_, MixtureAt(m), MixtureSize());
    return GmmFile(bytes);
  }

  std::string WithBitFlipped(size_t offset, int bit) const {
    std::string bytes = bytes_;
    bytes[offset + bit / 8] = static_cast<char>(bytes[offset + bit / 8] ^ (1 << (bit % 8)));
    return bytes;
  }

 private:
  static constexpr size_t kReserved = 17;

  size_t WeightAt(int32_t m) const { return 8 + 8 * static_cast<size_t>(m); }
  size_t MixtureSize() const { return kReserved + 16 * static_cast<size_t>(dim_); }
  size_t MixtureAt(int32_t m) const { return WeightAt(mixtures_) + m * MixtureSize(); }
  double Weight(int32_t m) const {
    double weight = 0;
    std::memcpy(&weight, bytes_.data() + WeightAt(m), sizeof weight);
    return weight;
  }

  std::string bytes_;
  int32_t mixtures_ = 0;
  int32_t dim_ = 0;
};

// What became of one flip.
struct Outcome {
  bool failed = false;   // Init or the enrolment failed, or the owner got no score.
  bool refused = false;  // The log says that the file was refused, and why.
  int strangersIn = 0;
  std::string log;
};

struct Figures {
  int flips = 0;
  int refused = 0;
  int strangersInHealthy = 0;
  int strangersInAtWorst = 0;
};

// Whether a line of `log` refuses the file of this name, and gives a reason.
bool Refuses(const std::string& log, const std::string& fileName) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("GMM ");
    const size_t name = line.find(fileName + " refused: ", at);
    if (at != std::string::npos && name != std::string::npos &&
        line.size() > name + fileName.size() + 10) {
      return true;
    }
  }
  return false;
}

class DamagedModelTest : public testing::Test {
 protected:
  // Few enough mixtures to flip a bit of every value in little time. With eight, one mixture
  // weighs so much in a score that a variance four times too large, as plausible a value as any,
  // lifts a stranger over the threshold.
  static constexpr int32_t kMixtures = 16;

  void SetUp() override {
    ubmPath_ = host_.Models().Path() + kUbmName;
    ubm_ = GmmFile(ReadFile(ubmPath_)).Strongest(kMixtures);
    WriteFile(ubmPath_, ubm_.Bytes());
  }

  // Writes `bytes` to `path`, does the `work` that reads them, and lets the owner and the
  // strangers try.
  template <typename Work>
  Outcome Try(const std::string& path, const std::string& bytes, Work work) {
    WriteFile(path, bytes);
    testing::internal::CaptureStderr();
    Outcome outcome;
    outcome.failed = !work() || !host_.Verify(Utterance(kOwner, 5)).accepted;
    for (const int speaker : kStrangers) {
      outcome.strangersIn += host_.Verify(Utterance(speaker, 5)).accepted ? 1 : 0;
    }
    outcome.log = testing::internal::GetCapturedStderr();
    outcome.refused = Refuses(outcome.log, std::filesystem::path(path).filename());
    return outcome;
  }

  // Flips one bit of every kStride-th weight and of every kStride-th variance of `model`, the bit
  // changing from one to the next, and holds each outcome against that of the healthy model. The
  // stride is cut where it would leave a bit of kBits unflipped in the weights or the variances.
  template <typename Work>
  Figures Sweep(const std::string& path, const GmmFile& model, Work work) {
    const Outcome healthy = Try(path, model.Bytes(), work);
    EXPECT_FALSE(healthy.failed) << healthy.log;
    Figures figures{.strangersInHealthy = healthy.strangersIn};
    for (const auto& [kind, offsets] :
         {std::pair{"weight", model.WeightOffsets()}, {"variance", model.VarianceOffsets()}}) {
      const size_t stride = std::clamp(offsets.size() / std::size(kBits), size_t{1}, kStride);
      for (size_t i = 0; i < offsets.size(); i += stride) {
        const int bit = kBits[(i / stride) % std::size(kBits)];
        const Outcome flipped = Try(path, model.WithBitFlipped(offsets[i], bit), work);
        SCOPED_TRACE(testing::Message() << kind << " " << i << ", bit " << bit);
        EXPECT_LE(flipped.strangersIn, healthy.strangersIn);
        // Nothing is refused silently, and nothing fails but what is refused.
        EXPECT_EQ(flipped.failed, flipped.refused) << flipped.log;
        ++figures.flips;
        figures.refused += flipped.refused ? 1 : 0;
        figures.strangersInAtWorst = std::max(figures.strangersInAtWorst, flipped.strangersIn);
      }
    }
    std::printf("%s: %d flips, %d refused; strangers in: %d of %zu healthy, %d at worst\n",
                std::filesystem::path(path).filename().c_str(), figures.flips, figures.refused,
                figures.strangersInHealthy, std::size(kStrangers), figures.strangersInAtWorst);
    return figures;
  }

  Host host_;
  std::string ubmPath_;
  GmmFile ubm_{std::string(8, '\0')};
};

TEST_F(DamagedModelTest, NoFlipInTheUbmLetsMoreStrangersInAtTheNextEnrolment) {
  const Figures figures = Sweep(ubmPath_, ubm_, [this] {
    const bool enrolled = host_.Restart() == 0 && host_.EnrollSpeaker(kOwner).firstArg == 0;
    // An engine whose enrolment failed goes on enrolling, and verifies nothing until it restarts.
    if (!enrolled) host_.Restart();
    return enrolled;
  });
  EXPECT_GT(figures.refused, 0);
}

TEST_F(DamagedModelTest, NoFlipInAnEnrolledModelLetsMoreStrangersIn) {
  ASSERT_EQ(host_.Init(), 0);
  ASSERT_EQ(host_.EnrollSpeaker(kOwner).firstArg, 0);
  const std::string path = host_.Stored(kEnrolledModel);
  const Figures figures =
      Sweep(path, GmmFile(ReadFile(path)), [this] { return host_.Restart() == 0; });
  EXPECT_GT(figures.refused, 0);
}

// The trusted application keeps each model in a file of its store, as the record that it was sent.
TEST(DamagedTrustedRecordTest, ScoresNobodyAndIsNamedInTheLog) {
  constexpr size_t kWeights = 2056, kVariances = 69640;  // Where the record keeps them.
  const struct {
    size_t offset;
    double value;
  } kDamage[] = {{kVariances + 8 * 3, 3.1e-39}, {kWeights + 8 * 1, 0.5}};
  const TempDir store;
  const Sim::TeeControl tee(store.Path());
  Host host({{"EngineConfig.AlgModelInSafeZone", "true"}});
  ASSERT_EQ(host.Init(), 0);
  ASSERT_EQ(host.EnrollSpeaker(kOwner).firstArg, 0);
  const std::vector<std::string> files = ListFiles(store.Path());
  ASSERT_EQ(files.size(), 1U);
  const std::string recordPath = store / files[0];
  const std::string healthy = ReadFile(recordPath);
  for (const auto& [offset, value] : kDamage) {
    SCOPED_TRACE(offset);
    std::string damaged = healthy;
    std::memcpy(damaged.data() + offset, &value, sizeof value);
    WriteFile(recordPath, damaged);
    ASSERT_EQ(host.Restart(), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(host.Verify(Utterance(kOwner, 5)).accepted);
    for (const int speaker : kStrangers) EXPECT_FALSE(host.Verify(Utterance(speaker, 5)).accepted);
    const std::string log = testing::internal::GetCapturedStderr();
    // The usual text, then the model's name.
    EXPECT_TRUE(std::regex_search(
        log, std::regex("Get invoke command failed, result: 0x[0-9a-f]+, origin: 0x[0-9a-f]+\\n"
                        "(.*\\n)?.*GMM score of \\S*enroll_model\\.pb failed")))
        << log;
  }
  WriteFile(recordPath, healthy);
  EXPECT_TRUE(host.Verify(Utterance(kOwner, 5)).accepted);
}

}  // namespace
}  // namespace Tonmerk::Testing
