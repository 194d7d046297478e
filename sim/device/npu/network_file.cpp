// A model file is a run of 32-bit words: the mark, frames, dim, whether the input is transposed and
// the number of layers; then each layer's index in `Layer` and its fields. A list of floats is its
// length and its values.

#include <cstring>
#include <iterator>

#include "device/npu/network.h"

namespace Tonmerk::Sim {
namespace {

constexpr std::string_view kMark = "ZNN1";

class Writer {
 public:
  void operator()(int32_t word) { Append(&word, sizeof(word)); }

  void operator()(const std::vector<float>& list) {
    (*this)(static_cast<int32_t>(list.size()));
    Append(list.data(), list.size() * sizeof(float));
  }

  std::string bytes{kMark};

 private:
  void Append(const void* data, size_t size) { bytes.append(static_cast<const char*>(data), size); }
};

// Once it has run out of bytes it stays failed, and leaves what it is given as it was.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  void operator()(int32_t& word) { Take(&word, sizeof(word)); }

  void operator()(std::vector<float>& list) {
    const int32_t length = Word();
    failed_ |= length < 1 || length * sizeof(float) > rest_.size();
    if (failed_) return;
    list.resize(length);
    Take(list.data(), list.size() * sizeof(float));
  }

  int32_t Word() {
    int32_t word = -1;
    (*this)(word);
    return word;
  }

  bool TookAllAndNoMore() const { return !failed_ && rest_.empty(); }

 private:
  void Take(void* data, size_t size) {
    failed_ |= size > rest_.size();
    if (failed_) return;
    std::memcpy(data, rest_.data(), size);
    rest_.remove_prefix(size);
  }

  std::string_view rest_;
  bool failed_ = false;
};

// Hands a layer's fields to a Writer or a Reader, in the file's order.
void Transfer(auto& layer, auto& file) {
  if (auto* splice = std::get_if<Splice>(&layer)) {
    file(splice->context);
    file(splice->step);
  } else if (auto* affine = std::get_if<Affine>(&layer)) {
    file(affine->weights);
    file(affine->bias);
  } else if (auto* head = std::get_if<Head>(&layer)) {
    file(head->count);
  }
}

}  // namespace

std::string Serialize(const Network& network) {
  Writer file;
  file(network.frames);
  file(network.dim);
  file(network.transposedInput ? 1 : 0);
  file(static_cast<int32_t>(network.layers.size()));
  for (const Layer& layer : network.layers) {
    file(static_cast<int32_t>(layer.index()));
    Transfer(layer, file);
  }
  return file.bytes;
}

std::optional<Network> ParseNetwork(std::string_view bytes) {
  const Layer blankLayers[] = {Splice{}, Affine{}, Relu{}, StatsPool{}, Head{}};
  if (!bytes.starts_with(kMark)) return std::nullopt;

  Reader file(bytes.substr(kMark.size()));
  Network network{.frames = file.Word(), .dim = file.Word(), .transposedInput = file.Word() != 0};
  for (int32_t left = file.Word(); left > 0; --left) {
    const int32_t kind = file.Word();
    if (kind < 0 || kind >= std::ssize(blankLayers)) return std::nullopt;
    Transfer(network.layers.emplace_back(blankLayers[kind]), file);
  }
  if (!file.TookAllAndNoMore() || !OutputSize(network)) return std::nullopt;
  return network;
}

}  // namespace Tonmerk::Sim
