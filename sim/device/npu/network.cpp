#include "device/npu/network.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include <Eigen/Core>

namespace Tonmerk::Sim {
namespace {

using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using MatrixView = Eigen::Map<const Matrix>;
using RowView = Eigen::Map<const Eigen::RowVectorXf>;

// No matrix on the way through a network holds more, whatever a file claims.
constexpr int64_t kMaxValues = 1 << 24;

// A layer that does not fit the shape before it answers the empty shape.
struct Shape {
  int64_t rows = 0;
  int64_t cols = 0;

  bool IsValid() const { return rows > 0 && cols > 0 && cols <= kMaxValues / rows; }
};

Shape ShapeAfter(const Splice& layer, Shape in) {
  return {in.rows, in.cols * (2 * int64_t{layer.context} + 1)};
}

Shape ShapeAfter(const Affine& layer, Shape in) {
  const int64_t units = std::ssize(layer.bias);
  return std::ssize(layer.weights) == units * in.cols ? Shape{in.rows, units} : Shape{};
}

Shape ShapeAfter(const Relu& /*layer*/, Shape in) { return in; }

Shape ShapeAfter(const StatsPool& /*layer*/, Shape in) { return {1, 2 * in.cols}; }

Shape ShapeAfter(const Head& layer, Shape in) {
  return layer.count <= in.rows * in.cols ? Shape{1, layer.count} : Shape{};
}

Matrix Apply(const Splice& layer, const MatrixView& in) {
  const Eigen::Index width = 2 * layer.context + 1;
  Matrix out(in.rows(), width * in.cols());
  for (Eigen::Index row = 0; row < in.rows(); ++row) {
    for (Eigen::Index place = 0; place < width; ++place) {
      const Eigen::Index source = row + (place - layer.context) * layer.step;
      out.row(row).segment(place * in.cols(), in.cols()) =
          in.row(std::clamp<Eigen::Index>(source, 0, in.rows() - 1));
    }
  }
  return out;
}

Matrix Apply(const Affine& layer, const MatrixView& in) {
  const Eigen::Index units = std::ssize(layer.bias);
  Matrix out = RowView(layer.bias.data(), units).replicate(in.rows(), 1);
  out.noalias() += in * MatrixView(layer.weights.data(), units, in.cols()).transpose();
  return out;
}

Matrix Apply(const Relu& /*layer*/, const MatrixView& in) { return in.cwiseMax(0.0F); }

Matrix Apply(const StatsPool& /*layer*/, const MatrixView& in) {
  Matrix out = Matrix::Zero(1, 2 * in.cols());
  auto mean = out.row(0).head(in.cols());
  auto deviation = out.row(0).tail(in.cols());
  const auto frames = static_cast<float>(in.rows());
  for (const auto& frame : in.rowwise()) mean += frame;
  mean /= frames;
  for (const auto& frame : in.rowwise()) deviation += (frame - mean).cwiseAbs2();
  deviation = (deviation / frames).cwiseSqrt();
  return out;
}

Matrix Apply(const Head& layer, const MatrixView& in) { return RowView(in.data(), layer.count); }

}  // namespace

std::optional<int32_t> OutputSize(const Network& network) {
  Shape shape{network.frames, network.dim};
  for (const Layer& layer : network.layers) {
    if (!shape.IsValid()) break;
    shape = std::visit([shape](const auto& kind) { return ShapeAfter(kind, shape); }, layer);
  }
  if (!shape.IsValid()) return std::nullopt;
  return static_cast<int32_t>(shape.rows * shape.cols);
}

std::vector<float> Evaluate(const Network& network, std::span<const float> input) {
  if (!OutputSize(network) || std::ssize(input) != network.frames * network.dim) {
    throw std::invalid_argument("the input and the network's layers do not fit");
  }
  Matrix values;  // Empty for as long as the input itself will do.
  if (network.transposedInput) {
    values = MatrixView(input.data(), network.dim, network.frames).transpose();
  }
  const auto current = [&] {
    return values.size() == 0 ? MatrixView(input.data(), network.frames, network.dim)
                              : MatrixView(values.data(), values.rows(), values.cols());
  };
  for (const Layer& layer : network.layers) {
    values = std::visit([&](const auto& kind) { return Apply(kind, current()); }, layer);
  }
  const MatrixView result = current();
  return {result.data(), result.data() + result.size()};
}

Network MakeEmbeddingNetwork(int32_t frames, int32_t dim, int32_t units, uint32_t seed) {
  constexpr Splice kSplice{.context = 2, .step = 2};
  const int32_t inputs = (2 * kSplice.context + 1) * dim;
  Affine projection{std::vector<float>(units * inputs), std::vector<float>(units)};

  // Uniform with variance 1 / inputs. The generator's numbers are the same in every standard
  // library, which those of the standard distributions are not.
  std::mt19937 generator(seed);
  const double limit = std::sqrt(3.0 / inputs);
  for (float& weight : projection.weights) {
    const double unit = static_cast<double>(generator()) / std::mt19937::max();
    weight = static_cast<float>((2.0 * unit - 1.0) * limit);
  }
  return {.frames = frames,
          .dim = dim,
          .transposedInput = true,
          .layers = {kSplice, projection, Relu{}, StatsPool{}}};
}

Network MakeReplayNetwork(int32_t frames, int32_t dim, float bias, float gain) {
  const float share = gain / static_cast<float>(dim);
  Affine verdict{std::vector<float>(dim, -share), {1.0F - bias, bias}};
  verdict.weights.resize(2 * dim, share);
  return {.frames = frames, .dim = dim, .layers = {StatsPool{}, Head{dim}, verdict}};
}

Network MakeInstantNetwork(int32_t frames, int32_t dim, int32_t outputSize) {
  return {.frames = frames, .dim = dim, .layers = {Head{outputSize}}};
}

}  // namespace Tonmerk::Sim
