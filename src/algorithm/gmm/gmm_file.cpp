/*
 * Converts a mixture to and from its byte layout, and reads one from a path. Decode takes the
 * fields in the order in which Encode puts them, so a change to one needs the same change in the
 * other and in FileSize. It checks the counts first, then the length, then the values, because
 * Take itself checks no bounds.
 */
#include "algorithm/gmm/gmm_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "platform/log.h"
#include "utils/input_file.h"

namespace Tonmerk::Zun::GmmFile {
namespace {

constexpr char kLogTag[] = "ZUN GhmmModel";

// Values are copied as they lie in memory, so the file's byte order has to be the processor's own.
static_assert(std::endian::native == std::endian::little);

struct Header {
  int32_t numMixtures;
  int32_t dim;
};
static_assert(sizeof(Header) == 8);

constexpr size_t kReservedBytes = 17;

// The 1 stands for the mixture's weight. Two mixtures of dimension 3 need 8 + 2 * (17 + 7 * 8) =
// 154 bytes.
constexpr size_t FileSize(size_t numMixtures, size_t dim) {
  return sizeof(Header) + numMixtures * (kReservedBytes + (1 + 2 * dim) * sizeof(double));
}

template <typename T>
void Put(std::string& bytes, std::span<const T> values) {
  bytes.append(reinterpret_cast<const char*>(values.data()), values.size_bytes());
}

// The caller has seen to it that there are enough `bytes`.
template <typename T>
void Take(std::string_view& bytes, std::span<T> values) {
  // The 17 reserved bytes can leave the doubles after them unaligned, so they are copied, not read
  // through a double pointer.
  std::memcpy(values.data(), bytes.data(), values.size_bytes());
  bytes.remove_prefix(values.size_bytes());
}

}  // namespace

std::string Encode(const GmmInfo& model) {
  std::string bytes;
  bytes.reserve(FileSize(model.numMixtures, model.dim));
  const Header header{model.numMixtures, model.dim};
  Put<Header>(bytes, {&header, 1});
  Put<double>(bytes, model.weights);
  for (int32_t m = 0; m < model.numMixtures; ++m) {
    bytes.append(kReservedBytes, '\0');
    Put(bytes, model.Variances(m));
    Put(bytes, model.Means(m));
  }
  return bytes;
}

std::optional<GmmInfo> Decode(std::string_view bytes, const std::string& source) {
  // Take shortens the view, so the full length is kept for the later comparison, which counts the
  // header too.
  const size_t size = bytes.size();
  Header header{};
  if (size < sizeof header) {
    ZUN_LOGE("read file error");
    ZUN_LOGE("GMM %{public}s refused: shorter than its header", source);
    return std::nullopt;
  }
  Take<Header>(bytes, {&header, 1});
  GmmInfo model;
  // This must precede the call of FileSize, where a negative count would turn into a huge size_t.
  if (!model.InitGmmInfo(header.numMixtures, header.dim)) {
    ZUN_LOGE("init ghmm info failed");
    ZUN_LOGE("GMM %{public}s refused: mixture or dimension count out of range", source);
    return std::nullopt;
  }
  if (size < FileSize(model.numMixtures, model.dim)) {
    ZUN_LOGE("read file error");
    ZUN_LOGE("GMM %{public}s refused: shorter than its counts need", source);
    return std::nullopt;
  }

  Take<double>(bytes, model.weights);
  for (int32_t m = 0; m < model.numMixtures; ++m) {
    bytes.remove_prefix(kReservedBytes);
    Take(bytes, model.Variances(m));
    Take(bytes, model.Means(m));
  }
  // The file holds no log-determinants.
  model.UpdateLogDets();
  if (const std::string flaw = model.Flaw(); !flaw.empty()) {
    ZUN_LOGE("Gmm info is invalid");
    ZUN_LOGE("GMM %{public}s refused: %{public}s", source, flaw);
    return std::nullopt;
  }
  return model;
}

std::optional<GmmInfo> Read(const std::string& path) {
  Speech::Utils::InputFile file(path);
  if (!file.IsOpen()) return std::nullopt;
  // However long the file is, no more than the largest mixture can matter.
  std::string bytes(std::min(file.Size(), FileSize(kGmmMaxMixtures, GMM_FEATURE_DIM)), '\0');
  // After a failed read Decode gets no bytes, and refuses them as shorter than a header.
  if (!file.Read(bytes.data(), bytes.size())) bytes.clear();
  return Decode(bytes, path);
}

}  // namespace Tonmerk::Zun::GmmFile
