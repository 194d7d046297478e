/*
 * Builds repeatable random models and features, and connects a client to a simulated trusted
 * application for each test. The seeds are fixed, so two calls with the same arguments agree.
 * SetUp opens the context and then the sessions; TearDown closes them in reverse and checks that
 * nothing is still alive.
 */
#pragma once

#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "backend/tee/zun_ca.h"
#include "device/tee/tee_control.h"
#include "support/files.h"

namespace Tonmerk::Zun {

// The standard leaves the algorithm of normal_distribution open, so the values may differ between
// standard libraries. Compare them with computed results, not with written-out numbers.
inline std::vector<float> RandomValues(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal;
  std::vector<float> values(count);
  for (float& value : values) value = normal(random);
  return values;
}

inline GmmInfo RandomGmm(int32_t mixtures, int32_t dim, unsigned seed) {
  GmmInfo model;
  EXPECT_TRUE(model.InitGmmInfo(mixtures, dim));
  const std::vector<float> values = RandomValues(model.means.size(), seed);
  for (size_t i = 0; i < values.size(); ++i) {
    model.means[i] = values[i];
    // Runs from 0.5 to 2.0, so a variance is never zero or negative. The log determinants depend
    // on these values and are updated after them.
    model.variances[i] = 0.5 + static_cast<double>(i % 7) / 4;
  }
  model.weights.assign(mixtures, 1.0 / mixtures);
  model.UpdateLogDets();
  return model;
}

inline FeaturesInfo RandomFeatures(int32_t frames, int32_t dim) {
  return {frames, dim, RandomValues(static_cast<size_t>(frames) * dim, 99)};
}

// A client with open sessions on an empty trusted application. Nothing may be left over afterwards.
class TeeFixture : public testing::Test {
 protected:
  void SetUp() override { Connect(); }
  void TearDown() override {
    Disconnect();
    EXPECT_EQ(tee_.LiveObjects(), 0);
  }

  void Connect() {
    ASSERT_EQ(ca_.InitializeContext(""), ERROR_CODE_SUCCESS);
    ASSERT_EQ(ca_.OpenContextSession(), ERROR_CODE_SUCCESS);
  }
  void Disconnect() {
    ca_.CloseContextSession();
    ca_.FinalizeContext();
  }

  // Declared in order of dependence: the simulation lives in the directory, and the client is
  // destroyed before both.
  Testing::TempDir dir_;
  Sim::TeeControl tee_{dir_ / "tee"};
  ZunCa ca_;
  std::unique_ptr<XvectorModelInfo> xvectorRequest_ = std::make_unique<XvectorModelInfo>();
  std::unique_ptr<RvectorInfo> rvectorRequest_ = std::make_unique<RvectorInfo>();
};

}  // namespace Tonmerk::Zun
