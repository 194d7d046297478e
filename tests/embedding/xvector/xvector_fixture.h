/*
 * Sets up a simulated NPU and TEE, a temporary data directory and a set of model files, on which
 * x-vector tests can run whole algorithms. Tests first adjust config_ or override model settings,
 * then call Algorithm() to get an instance initialised from them. Embed() and ModelScoring() go
 * through such an instance to turn speech into vectors, and Model() wraps chosen vectors as
 * models, so a test can decide beforehand what score a probe will get.
 */
#pragma once

#include <cmath>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "algorithm/algorithm_factory.h"
#include "backend/tee/i_zun_ca.h"
#include "config/constants.h"
#include "config/history_info_mgr.h"
#include "device/npu/npu_control.h"
#include "device/tee/tee_control.h"
#include "embedding/xvector/xvector_feature.h"
#include "embedding/xvector/xvector_model.h"
#include "support/model_dir.h"
#include "support/voices.h"

namespace Tonmerk::Zun {

inline constexpr char kText[] = "TuvoTuvo";
inline constexpr int kOwner = 0;
inline constexpr int kOther = 3;
inline constexpr int kFreshTake = 9;

// A simulated device with trained models, scoring by PLDA and locally unless a test says otherwise.
class XvectorFixture : public testing::Test {
 protected:
  // The simulated devices are members, so they exist before the context is initialised here and
  // are still there when the destructor closes it. The session is opened after the context and
  // closed before it.
  XvectorFixture() {
    std::filesystem::create_directories(data_.Path() + Constants::IVECTOR_ENROLL_MODEL_DIR);
    history_ = HistoryInfoMgr::GetInst(data_.Path());
    EXPECT_EQ(ZunCaFactory::GetZunCa()->InitializeContext(""), ERROR_CODE_SUCCESS);
    EXPECT_EQ(ZunCaFactory::GetZunCa()->OpenContextSession(), ERROR_CODE_SUCCESS);
  }
  ~XvectorFixture() override {
    ZunCaFactory::GetZunCa()->CloseContextSession();
    ZunCaFactory::GetZunCa()->FinalizeContext();
    // Drops the instance kept for this data directory, so it does not outlive the test.
    HistoryInfoMgr::ReleaseSelf(data_.Path());
  }

  // The value is JSON text, so a string needs its own quotes inside it.
  void SetModelKey(const std::string& key, const std::string& json) const {
    models_.Override({{"ModelConfig.Xvector[0]." + key, json}});
  }

  // Scores from -1 to 1, which ModelScoring can hit exactly.
  void UseCosine() const {
    SetModelKey("IVectorScoreAlgType", "1");
    SetModelKey("EnableScoreCfg", "[true, true, true, false]");
  }

  // The recording filter has to go with the strategy: NSS has its own, and all others share the
  // x-vector one.
  void UseLearning(ScoreStrategyType strategy) const {
    const auto filter =
        strategy == SCORE_STRATEGY_NSS ? PCM_FILTER_STRATEGY_NSS : PCM_FILTER_STRATEGY_XVECTOR;
    models_.Override({{"AutoLearnerConfig.Xvector.SupportTexts", R"(["Default"])"},
                      {"AutoLearnerConfig.Xvector.HighPcmConfigNumForTrain", "1"},
                      {"AutoLearnerConfig.Xvector.LowPcmConfigNumForTrain", "1"},
                      {"AutoLearnerConfig.Xvector.PcmFilterStrategy", std::to_string(filter)},
                      {"AutoLearnerConfig.Xvector.ScoreStrategy", std::to_string(strategy)}});
  }

  // Each call builds a new instance from config_ as it is at that moment, so later changes to
  // config_ need another call.
  std::shared_ptr<IAlgorithm> Algorithm() const {
    auto algorithm = AlgorithmFactory::CreateAlgorithm(config_.algType);
    EXPECT_EQ(algorithm->Init(config_), ERROR_CODE_SUCCESS);
    return algorithm;
  }

  static XvectorFeature Embed(IAlgorithm& algorithm, const std::vector<int16_t>& pcm) {
    std::shared_ptr<IFeature> feature;
    EXPECT_EQ(algorithm.ExtractFeature(pcm, {}, feature), ERROR_CODE_SUCCESS);
    // A failed extraction yields an empty feature, so the test reports the failure above instead
    // of dereferencing null. A feature of another type throws std::bad_cast.
    return feature ? dynamic_cast<XvectorFeature&>(*feature) : XvectorFeature();
  }

  // useSafeZone decides whether the model is a local or a trusted one; the cast accepts both, as
  // the trusted class derives from XvectorModel.
  std::shared_ptr<XvectorModel> Model(const std::string& name, std::vector<float> values) const {
    auto model = std::dynamic_pointer_cast<XvectorModel>(
        AlgorithmFactory::CreateModel(config_.algType, config_.useSafeZone));
    model->name = name;
    model->expectedDim = values.size();
    model->embedding = std::move(values);
    return model;
  }

  // A unit vector whose cosine with `probe_` is `cosine`. Two of them lean to opposite sides when
  // their `side`s are 1 and -1.
  std::vector<float> ModelScoring(float cosine, float side = 1) {
    // The probe is embedded once, with the settings in force at the first call, so settings that
    // affect the embedding must be made before it.
    if (probeEmbedding_.empty()) probeEmbedding_ = Embed(*Algorithm(), probe_).xvector;
    const std::vector<float>& test = probeEmbedding_;
    // The initial 0.0 makes the sum a double; an int 0 would truncate it at each step.
    const double length =
        std::sqrt(std::inner_product(test.begin(), test.end(), test.begin(), 0.0));
    const double across = side * std::sqrt(1 - cosine * cosine);
    std::vector<float> model(test.size());
    for (size_t i = 0; i < test.size(); ++i) {
      // Swapping each pair and negating one half, (a, b) to (b, -a), gives a vector of equal
      // length at a right angle. For a probe (3, 4) and cosine 0.6, across is 0.8 and the model is
      // ((1.8 + 3.2) / 5, (2.4 - 2.4) / 5) = (1, 0), whose cosine with the probe is 3 / 5. The
      // pairs require an even dimension.
      const float perpendicular = i % 2 == 0 ? test[i + 1] : -test[i - 1];
      model[i] = static_cast<float>((cosine * test[i] + across * perpendicular) / length);
    }
    return model;
  }

  std::string Statistic(const char* key) const {
    return history_->ReadAlgStr(Constants::PELMOR_ZUN_INFO, ALG_TYPE_XVECTOR, key);
  }

  // The order of these members matters: tee_ lives inside data_, and config_ takes its paths from
  // models_ and data_, so both must be constructed earlier and destroyed later.
  const Testing::TempDir data_;
  const Testing::ModelDir models_{Testing::kXvectorPldaScorer};
  Sim::NpuControl npu_;
  Sim::TeeControl tee_{data_ / "tee"};
  std::shared_ptr<HistoryInfoMgr> history_;
  AlgorithmConfig config_{.text = kText,
                          .modelDir = models_.Path(),
                          .dataDir = data_.Path(),
                          .enrollNum = 3,
                          .algType = ALG_TYPE_XVECTOR};
  const std::vector<int16_t> probe_ = Testing::Speak(kOwner, 0, kFreshTake);

 private:
  std::vector<float> probeEmbedding_;
};

}  // namespace Tonmerk::Zun
