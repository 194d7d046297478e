#pragma once

#include <gtest/gtest.h>

#include "device/npu/npu_control.h"
#include "device/tee/tee_control.h"
#include "support/files.h"
#include "support/key_store_listener.h"

namespace Tonmerk::Testing {

// The trusted application and the NPU that a test's engines reach through libzun.so, and a key
// store of their own. Each test ends with no object of either left alive.
template <typename Param>
class SimulatedDeviceTest : public testing::TestWithParam<Param> {
 protected:
  void TearDown() override {
    npu_.WaitUntilNoLiveObjects();
    EXPECT_EQ(tee_.LiveObjects(), 0);
  }

  const TempDir secureStorage_;
  Sim::TeeControl tee_{secureStorage_.Path()};
  Sim::NpuControl npu_;
  const ScopedKeyStore keyStore_;
};

}  // namespace Tonmerk::Testing
