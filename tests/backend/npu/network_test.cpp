/*
 * Feeds the same six numbers to small hand-built networks and compares the values with results
 * worked out by hand, after a round trip through Serialize and ParseNetwork. It then damages or
 * misbuilds serialized networks and expects the parser to refuse them.
 */
#include "device/npu/network.h"

#include <gmock/gmock.h>

namespace Tonmerk::Sim {
namespace {

using testing::ElementsAre;
using testing::FloatEq;

TEST(SimNetwork, LayersComputeWhatTheySay) {
  const std::vector<float> input = {1, 2, 3, 4, 5, 6};
  const struct {
    Network network;
    std::vector<float> output;
  } cases[] = {
      {{3, 2, true, {}}, {1, 4, 2, 5, 3, 6}},
      {{6, 1, false, {Splice{1, 2}, Head{12}}}, {1, 1, 3, 1, 2, 4, 1, 3, 5, 2, 4, 6}},
      {{3, 2, false, {Affine{{1, 0, -1, -1}, {10, 8}}, Relu{}}}, {11, 5, 13, 1, 15, 0}},
      {{2, 3, false, {StatsPool{}}}, {2.5, 3.5, 4.5, 1.5, 1.5, 1.5}},
  };
  // For Splice{1, 2}, frame t gives the frames t - 2, t and t + 2, with the first frame repeated
  // at the edge: 1 1 3, then 1 2 4. Head{12} keeps 12 of the 18 values. The Affine case turns (5,
  // 6) into 5 + 10 = 15 and 8 - 5 - 6 = -3, which Relu raises to 0.
  for (const auto& [network, output] : cases) {
    EXPECT_EQ(Evaluate(ParseNetwork(Serialize(network)).value(), input), output);
  }
  EXPECT_THAT(Evaluate(MakeReplayNetwork(3, 2, 0.25F, 0.5F), input),
              ElementsAre(FloatEq(-1), FloatEq(2)));
  EXPECT_EQ(OutputSize(MakeEmbeddingNetwork(200, 40, 256, 1)), 512);
}

TEST(SimNetwork, DamagedFilesAndMisfitLayersAreRefused) {
  const std::string bytes = Serialize(MakeEmbeddingNetwork(4, 2, 3, 1));
  for (size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(ParseNetwork(bytes.substr(0, size))) << size;
  }
  EXPECT_FALSE(ParseNetwork(bytes + "x"));
  // Against 3 frames of 2 values: Head asks for 7 of 6, Affine has one weight where two inputs
  // need two, and the Splice contexts are negative or too wide for 2 * n + 1 to fit in an int32_t.
  for (const Layer& layer : {Layer{Head{7}}, Layer{Affine{{1}, {1}}}, Layer{Splice{-1, 1}},
                             Layer{Splice{INT32_MAX, 1}}}) {
    EXPECT_FALSE(ParseNetwork(Serialize({3, 2, false, {layer}}))) << layer.index();
  }
}

}  // namespace
}  // namespace Tonmerk::Sim
