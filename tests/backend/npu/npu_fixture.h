#pragma once

#include <vector>

#include <gmock/gmock.h>

#include "backend/npu/computer_config.h"
#include "device/npu/network.h"
#include "device/npu/npu_control.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace Tonmerk::Speech::Utils {

// A healthy simulated NPU, and the configuration of a network that turns {x, y} into {x + y, 2x}.
class NpuFixture : public testing::Test {
 protected:
  NpuFixture() { WriteModel(); }
  ~NpuFixture() override { EXPECT_EQ(npu_.LiveObjects(), 0); }

  void WriteModel() const {
    const Sim::Affine layer{.weights = {1, 1, 2, 0}, .bias = {0, 0}};
    Testing::WriteFile(config_.modelPath,
                       Sim::Serialize({.frames = 1, .dim = 2, .layers = {layer}}));
  }

  const Testing::TempDir dir_;
  const Testing::LogCapture log_;
  Sim::NpuControl npu_;
  ComputerConfig config_{.modelPath = dir_ / "network.pb",
                         .modelName = "model",
                         .npuLibraryPath = "/system/lib64/libphone_kws.so"};
  const std::vector<float> input_{3, 4};
  const NnetOutputs expected_{{7, 6}};
};

}  // namespace Tonmerk::Speech::Utils
