// The networks that the simulated NPU runs: what they are, their files, and their evaluation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Tonmerk::Sim {

// A layer turns a matrix with one frame to a row into another.

// Sets each frame beside its neighbours: `context` on either side, `step` frames apart, earliest
// first. The first and last frame stand in for those beyond the ends.
struct Splice {
  int32_t context = 0;
  int32_t step = 1;
};

// Each frame x becomes weights * x + bias. `weights` holds one row for each value of `bias`.
struct Affine {
  std::vector<float> weights;
  std::vector<float> bias;
};

struct Relu {};

// One frame: the mean of each column, then the standard deviation of each.
struct StatsPool {};

// One frame: the first `count` values of the matrix, read row by row.
struct Head {
  int32_t count = 0;
};

using Layer = std::variant<Splice, Affine, Relu, StatsPool, Head>;

// One input tensor of frames x dim floats, and one output tensor.
struct Network {
  int32_t frames = 0;
  int32_t dim = 0;
  bool transposedInput = false;  // The input comes as `dim` rows of `frames` values.
  std::vector<Layer> layers;
};

// How many floats the network answers; nothing when its layers do not fit each other.
std::optional<int32_t> OutputSize(const Network& network);

// Safe from any thread. Throws std::invalid_argument unless the layers and `input` fit.
std::vector<float> Evaluate(const Network& network, std::span<const float> input);

// The bytes of a model file, and the way back. What parses has an OutputSize.
std::string Serialize(const Network& network);
std::optional<Network> ParseNetwork(std::string_view bytes);

// Five spliced frames (every second one, four to either side), a random projection to `units`,
// ReLU and pooling: an embedding of 2 * `units` values. A seed gives the same weights everywhere.
// Its input is transposed, as the embedding scorers send it.
Network MakeEmbeddingNetwork(int32_t frames, int32_t dim, int32_t units, uint32_t seed);

// Answers {1 - live, live}, where live = `bias` + `gain` * the mean of the input. With no gain the
// file decides the verdict; with one, the loudness of the utterance does.
Network MakeReplayNetwork(int32_t frames, int32_t dim, float bias, float gain = 0.0F);

// Answers at once, with the first `outputSize` values of its input.
Network MakeInstantNetwork(int32_t frames, int32_t dim, int32_t outputSize);

}  // namespace Tonmerk::Sim
