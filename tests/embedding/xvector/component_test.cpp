/*
 * Checks the verdicts of whole components, a single x-vector leaf or one fused with a GMM, on
 * audio buffers that pass through the simulated NPU and, in half of the parameterised runs, the
 * simulated trusted application. Cases store models with a chosen cosine to the probe, set
 * strategy and thresholds, and then build the component, which takes these in as it is
 * initialised. The fixture's history, NPU and trusted application are shared by all components of
 * a case, so their counters and stored models carry over from one component to the next.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>

#include "config/threshold_manager.h"
#include "embedding/xvector/ta_model_lists.h"
#include "utils/meta_keys.h"
#include "xvector_fixture.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;
using Sim::NpuCall;
using Sim::TeeCall;
using testing::ElementsAre;
using testing::FloatNear;
using testing::IsEmpty;
using testing::Optional;
using testing::SizeIs;
using Testing::Speak;

constexpr float kTolerance = 1e-4F;

// Copies the samples into a buffer of its own, so the vector may go away afterwards. The caller's
// other fields, such as the signal levels, are kept, while its samples and their count are
// replaced.
PcmBufferList Buffers(const std::vector<int16_t>& pcm, PcmBufferInfo buffer = {}) {
  buffer.pcm = std::make_shared<int16_t[]>(pcm.size());
  buffer.sampleCount = pcm.size();
  std::ranges::copy(pcm, buffer.pcm.get());
  return {buffer};
}

// The same value stands in all three places, so the limit does not depend on which of them the
// sensibility selects.
std::string Thresholds(float value) {
  const std::string text = std::to_string(value);
  return "[[" + text + "," + text + "," + text + "]]";
}

class XvectorComponent : public XvectorFixture {
 protected:
  // Builds a component from the configuration as it is now, so later changes to thresholds or
  // strategy need a new one. A failed Init is recorded but does not stop the case, and the
  // component is returned all the same.
  std::shared_ptr<IAlgComponent> Component(AlgType type = ALG_TYPE_XVECTOR) const {
    std::filesystem::create_directories(config_.dataDir + IVECTOR_ENROLL_MODEL_DIR);
    ThresholdManagerMap managers;
    for (const AlgType leaf : {ALG_TYPE_GMM, ALG_TYPE_XVECTOR}) {
      // A single algorithm gets its own threshold manager, and the fused type gets both.
      if (leaf != type && type != ALG_TYPE_GMM_XVECTOR) continue;
      auto& manager = managers[{leaf, kText}] = std::make_shared<ThresholdManager>("thresholds");
      EXPECT_EQ(manager->Init(config_.modelDir, config_.dataDir, kText, leaf), ERROR_CODE_SUCCESS);
    }
    auto component = AlgorithmFactory::CreateAlgComponent(type);
    EXPECT_EQ(component->Init(managers, config_), ERROR_CODE_SUCCESS);
    return component;
  }

  // Three utterances fill the batch, and SaveModel then stores the model where later components
  // find it. A failed ASSERT leaves this helper but not the case that called it.
  void EnrollOwner(AlgType type = ALG_TYPE_XVECTOR) const {
    const auto component = Component(type);
    for (int take = 0; take < 3; ++take) {
      ASSERT_EQ(component->Enroll(Buffers(Speak(kOwner, 0, take))), ERROR_CODE_SUCCESS);
    }
    ASSERT_EQ(component->SaveModel(""), ERROR_CODE_SUCCESS);
  }

  void SetThresholds(float enrolled, float learned) const {
    SetModelKey("EnrollModelThreshold", Thresholds(enrolled));
    SetModelKey("LearnModelThreshold", Thresholds(learned));
  }

  // Indexing the map adds an empty list when the leaf has no entry, so a leaf without results
  // reads as an empty list and not as an error.
  static VerificationList ResultsOf(const IAlgComponent& component) {
    return component.GetVerificationInfo()[{ALG_TYPE_XVECTOR, kText}];
  }

  // Stores a model as enrolment or learning would, and answers its path.
  std::string Store(LearnModelType kind, float cosine) {
    struct Place {
      const char* localDir;
      const char* trustedDir;
      // Null for the enrolment, which is found by its fixed name and is not listed in the history.
      const char* listKey;
    };
    const std::map<LearnModelType, Place> places = {
        {LEARN_MODEL_TYPE_ENROLL, {IVECTOR_ENROLL_MODEL_DIR, SEC_IV_ENROLL_DIR, nullptr}},
        {LEARN_MODEL_TYPE_LEARN, {IVECTOR_LEARN_MODEL_DIR, "iv/", LEARN_MODEL_PATH}},
        {LEARN_MODEL_TYPE_TEMPLATE, {IVECTOR_TEMPLATE_DIR, "tpl/", TEMPLATE_MODEL_PATH}},
        {LEARN_MODEL_TYPE_CACHE,
         {IVECTOR_CACHE_TEMPLATE_DIR, "tpl/cache/", TEMPLATE_CACHE_MODEL_PATH}},
        {LEARN_MODEL_TYPE_HIGH_ALG,
         {IVECTOR_TEMPLATE_HIGH_ALG_DIR, "tpl/high_alg/", HIGH_ALG_MODEL_PATH}},
        {LEARN_MODEL_TYPE_HIGH_ASR,
         {IVECTOR_TEMPLATE_HIGH_ASR_DIR, "tpl/high_asr/", HIGH_ASR_MODEL_PATH}}};
    const Place& place = places.at(kind);
    // The running number keeps files of one kind apart. Enrolment and averaged model have fixed
    // names instead, so storing one of them again replaces the first.
    std::string name = std::to_string(++stored_) + ".pb";
    if (kind == LEARN_MODEL_TYPE_ENROLL) name = ENROLL_MODEL_NAME;
    if (kind == LEARN_MODEL_TYPE_LEARN) name = LEARN_MODEL_NAME;

    std::filesystem::create_directories(config_.dataDir + place.localDir);
    std::string path =
        (config_.useSafeZone ? place.trustedDir : config_.dataDir + place.localDir) + name;
    // Models stored one after the other lean apart, so that their blend scores better than either.
    const float side = stored_ % 2 == 0 ? 1 : -1;
    EXPECT_EQ(Model(name, ModelScoring(cosine, side))->Save(path), ERROR_CODE_SUCCESS);
    // The trusted application's models are found through lists of paths in the history, so a model
    // that is saved but not listed would be missed. The separator goes in front, so that the first
    // entry starts with one too.
    if (config_.useSafeZone && place.listKey != nullptr) {
      const std::string list = ReadTaModelList(*history_, place.listKey) + "#" + path;
      history_->UpdateAlgNode(AUTOLEARN_INFO, ALG_TYPE_XVECTOR, {{place.listKey, list}});
    }
    return path;
  }

 private:
  // Counts models of all kinds. It also decides on which side of the probe a model leans: the
  // first goes to -1, the second to +1, and so on.
  int stored_ = 0;
};

TEST_F(XvectorComponent, KnowsTheOwnerAlikeInEitherStoreAndOnEitherNpu) {
  SetModelKey("NpuLibraryPath", R"("/system/lib64/libphone_kws.so")");
  std::optional<float> first;
  for (const bool inTa : {false, true}) {
    for (const bool externalLibrary : {false, true}) {
      SCOPED_TRACE(testing::Message() << inTa << externalLibrary);
      config_.useSafeZone = inTa;
      config_.nnetModelEncrypted = externalLibrary;
      EnrollOwner();
      const auto leaf = Component();
      EXPECT_FALSE(leaf->Verify(Buffers(Speak(kOther, 0, kFreshTake))).accepted);
      const Verdict verdict = leaf->Verify(Buffers(probe_));
      ASSERT_TRUE(verdict.accepted);
      // The first of the four combinations sets the confidence that the other three have to
      // reproduce.
      if (!first) first = verdict.confidence;
      EXPECT_THAT(verdict.confidence, Optional(FloatNear(first.value(), 1e-3)));
      // The count runs on through all four combinations. It can be expected to be zero for the
      // local store because the two local rounds come first.
      EXPECT_EQ(tee_.Count(TeeCall::kScore) > 0, inTa);

      const VerificationList results = ResultsOf(*leaf);
      ASSERT_THAT(results, SizeIs(2));
      EXPECT_EQ(results[1].modelName, LEARN_MODEL_NAME);
      // Nothing has been learned yet, so the second entry repeats the score and threshold of the
      // enrolment.
      EXPECT_EQ(results[1].score, results[0].score);
      EXPECT_EQ(results[1].threshold, results[0].threshold);
    }
  }
}

TEST_F(XvectorComponent, TheHostCanLoadAndUnloadTheNetwork) {
  const auto leaf = Component();
  std::vector<int> loads;
  // 0 loads the network unless it is loaded, 1 unloads it and 2 changes nothing. The count
  // therefore goes up at the first 0 and again at the 0 that follows the 1.
  for (const int32_t request : {2, 0, 0, 2, 0, 1, 0}) {
    IAlgComponent::MediaMeta meta;
    meta.SetInt32(MetaKey::kProcNnetModel, request);
    leaf->SetParameter(meta);
    loads.push_back(npu_.Count(NpuCall::kLoad));
  }
  EXPECT_THAT(loads, ElementsAre(0, 1, 1, 1, 1, 1, 2));
}

TEST_F(XvectorComponent, NeitherTheHostsFoldersNorADamagedFileHideATemplate) {
  // The host's own path contains the word cache. If the kind of a model were read from the whole
  // path, templates would pass for cache models.
  config_.dataDir = data_ / "cache/voice";
  UseCosine();
  UseLearning(SCORE_STRATEGY_SEPARATE);
  Store(LEARN_MODEL_TYPE_ENROLL, 0.5F);
  for (int i = 0; i < 3; ++i) {
    // Leaves an empty file beside each template. These must be skipped without costing the
    // readable templates their scores.
    Testing::WriteFile(Store(LEARN_MODEL_TYPE_TEMPLATE, 0.5F) + ".damaged", "");
  }
  Store(LEARN_MODEL_TYPE_CACHE, 0.5F);
  const auto leaf = Component();
  leaf->Verify(Buffers(probe_));
  VerificationInfo learned = ResultsOf(*leaf).at(1);
  EXPECT_THAT(learned.scoresByType[LEARN_MODEL_TYPE_TEMPLATE], SizeIs(4));
  EXPECT_THAT(learned.scoresByType[LEARN_MODEL_TYPE_CACHE], SizeIs(1));
}

TEST_F(XvectorComponent, NoLearnedModelStandsInForTheEnrolment) {
  UseCosine();
  UseLearning(SCORE_STRATEGY_MAX);
  SetThresholds(0.5F, 0.5F);
  // 0.9 is well above the threshold of 0.5, and still the verdict is a rejection as long as there
  // is no enrolment.
  Store(LEARN_MODEL_TYPE_TEMPLATE, 0.9F);
  EXPECT_FALSE(Component()->Verify(Buffers(probe_)).accepted);

  const std::string enrolment = Store(LEARN_MODEL_TYPE_ENROLL, 0.1F);
  // The enrolment's 0.1 is too low by itself, but its presence lets the template's 0.9 count under
  // this strategy.
  EXPECT_TRUE(Component()->Verify(Buffers(probe_)).accepted);

  // A vector of zeros has no direction and hence no cosine. An enrolment that cannot be scored
  // must reject like a missing one, and leave no results behind.
  ASSERT_EQ(Model("", std::vector<float>(280))->Save(enrolment), ERROR_CODE_SUCCESS);
  const auto leaf = Component();
  EXPECT_FALSE(leaf->Verify(Buffers(probe_)).accepted);
  EXPECT_THAT(leaf->GetVerificationInfo(), IsEmpty());
}

TEST_F(XvectorComponent, RemovesWhatAnyStrategyLeftInTheTrustedApplication) {
  config_.useSafeZone = true;
  UseLearning(SCORE_STRATEGY_SEPARATE);
  // The numbers are the six kinds that Store knows; another one would make its lookup throw.
  for (const int kind : {0, 1, 2, 3, 4, 6}) Store(static_cast<LearnModelType>(kind), 0.5F);
  const auto leaf = Component();

  // After the failed removal all six models are still there. The second call can delete them only
  // if the lists in the history have outlived the failure.
  tee_.FailNth(TeeCall::kRemove, 1);
  leaf->RemoveModel();
  EXPECT_THAT(tee_.Models(), SizeIs(6));
  leaf->RemoveModel();
  EXPECT_THAT(tee_.Models(), ElementsAre(testing::EndsWith(ENROLL_MODEL_NAME)));
  EXPECT_EQ(ReadTaModelList(*history_, HIGH_ASR_MODEL_PATH), "");
}

// The trusted application scores the averaged model in place of the enrolment for as long as it
// has the two loaded together. Once the leaf lets the learned models go, only the enrolment may
// count, also when the application failed to delete them.
TEST_F(XvectorComponent, TheAveragedModelStopsCountingWhenTheLearnedModelsAreRemoved) {
  config_.useSafeZone = true;
  UseCosine();
  UseLearning(SCORE_STRATEGY_LEARN_MODEL);
  // The limit lies between the enrolment's 0.1 and the averaged model's 0.9, so the verdict tells
  // which of them was scored.
  SetThresholds(0.5F, 0.5F);
  Store(LEARN_MODEL_TYPE_ENROLL, 0.1F);
  Store(LEARN_MODEL_TYPE_LEARN, 0.9F);
  const auto leaf = Component();
  ASSERT_TRUE(leaf->Verify(Buffers(probe_)).accepted);

  // The averaged model stays in the trusted application, so the 0.1 below shows that the leaf no
  // longer has it scored, not that it is gone.
  tee_.FailNth(TeeCall::kRemove, 1);
  EXPECT_FALSE(leaf->RemoveModel());
  const Verdict verdict = leaf->Verify(Buffers(probe_));
  EXPECT_FALSE(verdict.accepted);
  EXPECT_THAT(verdict.confidence, Optional(FloatNear(0.1, kTolerance)));
}

// The parameter says whether the models live in the trusted application.
class XvectorLeaf : public XvectorComponent, public testing::WithParamInterface<bool> {
 protected:
  XvectorLeaf() {
    config_.useSafeZone = GetParam();
    UseCosine();
  }
};
// Runs each XvectorLeaf case twice, first with local models and then with the trusted application.
INSTANTIATE_TEST_SUITE_P(EitherStore, XvectorLeaf, testing::Bool());

// The models score 0.3, 0.4 and 0.7. Averaging strategies report (0.3 + 0.7) / 2 = 0.5, without
// the averaged model's 0.4. The threshold that should not matter is set to the opposite extreme,
// so a strategy that looked at the wrong one would get the wrong verdict.
TEST_P(XvectorLeaf, EachStrategyGoesByItsOwnModelsAndThreshold) {
  Store(LEARN_MODEL_TYPE_ENROLL, 0.3F);
  Store(LEARN_MODEL_TYPE_LEARN, 0.4F);
  Store(LEARN_MODEL_TYPE_TEMPLATE, 0.7F);
  // A rejection shows the score that it was judged by, as an acceptance does.
  const struct {
    ScoreStrategyType strategy;
    float enrollThreshold;
    float learnThreshold;
    bool accepted;
    std::optional<float> confidence;
  } cases[] = {
      {SCORE_STRATEGY_LEARN_MODEL, 1, 0.39F, true, 0.4F},
      {SCORE_STRATEGY_LEARN_MODEL, 0, 0.41F, false, 0.4F},
      {SCORE_STRATEGY_SEPARATE, 1, 0.49F, true, 0.5F},
      {SCORE_STRATEGY_SEPARATE, 0, 0.51F, false, 0.5F},
      {SCORE_STRATEGY_UNITED, 0.29F, 1, true, 0.5F},
      {SCORE_STRATEGY_UNITED, 0.31F, 0, false, 0.5F},
      {SCORE_STRATEGY_MAX, 1, 0.69F, true, 0.7F},
      {SCORE_STRATEGY_MAX, 0, 0.71F, false, 0.7F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    UseLearning(c.strategy);
    SetThresholds(c.enrollThreshold, c.learnThreshold);
    const int runs = npu_.Count(NpuCall::kRun);
    const Verdict verdict = Component()->Verify(Buffers(probe_));
    EXPECT_EQ(verdict.accepted, c.accepted);
    EXPECT_NEAR(verdict.confidence.value_or(-10), c.confidence.value_or(-10), kTolerance);
    // One network run serves all models, however many the strategy scores.
    EXPECT_EQ(npu_.Count(NpuCall::kRun), runs + 1);
  }
  // The history keeps what the last case left: the enrolment's and the template's score, and the
  // larger of the two as a percentage.
  EXPECT_EQ(Statistic(LEARN_MODEL_SCORE_LIST), "0.30,0.70");
  EXPECT_EQ(Statistic(LEARN_MODEL_SCORE), "70.00");
}

TEST_P(XvectorLeaf, ACacheModelCountsOnlyWhileRevising) {
  UseLearning(SCORE_STRATEGY_MAX);
  SetThresholds(0.5F, 0.5F);
  Store(LEARN_MODEL_TYPE_ENROLL, 0.3F);
  const auto leaf = Component();
  // Stored after the leaf was built, so UpdateModel has to bring it in. It is loaded from then on,
  // but does not count before the state changes.
  Store(LEARN_MODEL_TYPE_CACHE, 0.8F);
  leaf->UpdateModel();
  EXPECT_FALSE(leaf->Verify(Buffers(probe_)).accepted);
  EXPECT_NEAR(ResultsOf(*leaf).at(1).score, 0.3, kTolerance);
  EXPECT_EQ(Statistic(LEARN_MODEL_SCORE_LIST), "0.30");

  leaf->UpdateState({}, {}, {L1_STATE_LONG_TERM, L2_STATE_REVISING});
  EXPECT_TRUE(leaf->Verify(Buffers(probe_)).accepted);
  EXPECT_EQ(Statistic(LEARN_CACHE_MODEL_SCORE), "0.80");
}

// Locally: in the trusted application this strategy lists no cache models.
TEST_F(XvectorComponent, TheAverageOfAllModelsTakesTheCacheUntilItsFileHasGone) {
  UseCosine();
  UseLearning(SCORE_STRATEGY_SEPARATE);
  SetThresholds(0.5F, 0.5F);
  Store(LEARN_MODEL_TYPE_ENROLL, 0.3F);
  const std::string cache = Store(LEARN_MODEL_TYPE_CACHE, 0.8F);
  const auto leaf = Component();
  constexpr ZunState kStates[] = {
      {L1_STATE_SHORT_TERM, L2_STATE_STABLE, L3_STATE_INITIAL},
      {L1_STATE_SHORT_TERM, L2_STATE_STABLE, L3_STATE_NORMAL},
      {L1_STATE_SHORT_TERM, L2_STATE_STABLE, L3_STATE_ATTACKING},
      {L1_STATE_LONG_TERM, L2_STATE_STABLE, L3_STATE_NORMAL},
      {L1_STATE_LONG_TERM, L2_STATE_CHANGING, L3_STATE_NORMAL},
      {L1_STATE_LONG_TERM, L2_STATE_REVISING, L3_STATE_NORMAL},
      {L1_STATE_LONG_TERM, L2_STATE_REVISING_DISABLED, L3_STATE_NORMAL}};
  // (0.3 + 0.8) / 2 = 0.55 is above the limit of 0.5 in all seven states, so this average, unlike
  // the maximum, does not wait for the revising state.
  for (const ZunState& state : kStates) {
    SCOPED_TRACE(testing::Message() << state.l1State << state.l2State << state.l3State);
    leaf->UpdateState({}, {}, state);
    const Verdict verdict = leaf->Verify(Buffers(probe_));
    EXPECT_TRUE(verdict.accepted);
    EXPECT_THAT(verdict.confidence, Optional(FloatNear(0.55, kTolerance)));
  }

  // The learner deletes the file when the probation ends, and leaves the models loaded.
  std::filesystem::remove(cache);
  const Verdict verdict = leaf->Verify(Buffers(probe_));
  EXPECT_FALSE(verdict.accepted);
  // The leaf was not told to reload, so it must notice by itself that the file has gone. What
  // remains is the enrolment's 0.3.
  EXPECT_THAT(verdict.confidence, Optional(FloatNear(0.3, kTolerance)));
}

// The two HIGH_ASR models score 0.6 on opposite sides of the probe, so their sideways parts cancel
// and the blend scores 1. That is why 0.99 accepts and 1.01 rejects, while the plain scores stay
// below 0.9.
TEST_P(XvectorLeaf, AWeightedModelCanOverruleARejection) {
  UseLearning(SCORE_STRATEGY_NSS);
  SetThresholds(0.9F, 0.9F);
  Store(LEARN_MODEL_TYPE_ENROLL, 0.3F);
  Store(LEARN_MODEL_TYPE_HIGH_ALG, 0.4F);
  Store(LEARN_MODEL_TYPE_HIGH_ASR, 0.6F);
  Store(LEARN_MODEL_TYPE_HIGH_ASR, 0.6F);
  for (const auto& [weighting, threshold, accepted] :
       {std::tuple("0", "-1e9", false), {"1", "0.99", true}, {"1", "1.01", false}}) {
    SetModelKey("ModelWeightAdpt", weighting);
    SetModelKey("ModelWeightThres", threshold);
    const Verdict verdict = Component()->Verify(Buffers(probe_));
    EXPECT_EQ(verdict.accepted, accepted) << threshold;
    // The confidence remains the best plain score, also when the weighted model decided.
    EXPECT_THAT(verdict.confidence, Optional(FloatNear(0.6, kTolerance)));
  }
}

TEST_P(XvectorLeaf, NoThresholdIsLowEnoughForAFailure) {
  // With limits this low a finite score of any size would be accepted, so a failure must not be
  // turned into a very low score.
  SetThresholds(-1e9F, -1e9F);
  SetModelKey("ModelWeightAdpt", "1");
  SetModelKey("ModelWeightThres", "-1e9");
  for (const int kind : {0, 1, 6}) Store(static_cast<LearnModelType>(kind), 0.5F);
  std::vector<std::function<void()>> faults = {[&] { npu_.Fail(NpuCall::kRun); },
                                               [&] { npu_.SpoilOutput(NAN); }};
  if (config_.useSafeZone) {
    faults.emplace_back([&] { tee_.Fail(TeeCall::kScore); });
    faults.emplace_back([&] { tee_.SpoilScores(INFINITY); });
    // 1e300 is finite as a double but too large for a float, so a check for infinity before the
    // conversion would let it through.
    faults.emplace_back([&] { tee_.SpoilScores(1e300); });
  }
  for (int strategy = SCORE_STRATEGY_LEARN_MODEL; strategy <= SCORE_STRATEGY_NSS; ++strategy) {
    UseLearning(static_cast<ScoreStrategyType>(strategy));
    const auto leaf = Component();
    for (const auto& strike : faults) {
      SCOPED_TRACE(testing::Message() << strategy << " " << &strike - faults.data());
      // A healthy verification comes first, so that there are results which the failing one could
      // wrongly leave in place.
      EXPECT_TRUE(leaf->Verify(Buffers(probe_)).accepted);
      strike();
      const Verdict verdict = leaf->Verify(Buffers(probe_));
      EXPECT_FALSE(verdict.accepted || verdict.confidence);
      EXPECT_THAT(leaf->GetVerificationInfo(), IsEmpty());
      npu_.Heal();
      tee_.Heal();
    }
  }
}

class FusedScorer : public XvectorComponent {
 protected:
  // Conditions of one verification, joined with |. A flag that is absent means the opposite, so a
  // leaf without its accept flag rejects.
  enum Flag : unsigned {
    kGmmAccepts = 1 << 0,
    kXvectorAccepts = 1 << 1,
    kLoud = 1 << 2,
    kClean = 1 << 3,
    kEcho = 1 << 4,
    kNpuFails = 1 << 5,
    kCommitFailed = 1 << 6,
    kSideBySide = 1 << 7,
    kEitherLimit = 1 << 8,
    kAecUseComposite = 1 << 9,
    kAecUseGmm = 1 << 10,
    kHighLevelUseGmm = 1 << 11,
  };

  // Enrols through the fused component, so that both algorithms have a model before a case changes
  // the thresholds.
  FusedScorer() { EnrollOwner(ALG_TYPE_GMM_XVECTOR); }

  std::shared_ptr<IAlgComponent> Fused(unsigned flags) const {
    const auto is = [flags](Flag flag) { return (flags & flag) != 0 ? "true" : "false"; };
    // The limits lie far beyond what a score reaches, which lets the flags dictate the two
    // verdicts whatever the audio.
    const auto threshold = [flags](Flag flag) { return Thresholds((flags & flag) ? -1e6 : 1e6); };
    models_.Override(
        {{"ModelConfig.Gmm[0].EnrollModelThreshold", threshold(kGmmAccepts)},
         {"ModelConfig.Xvector[0].EnrollModelThreshold", threshold(kXvectorAccepts)},
         {"EngineConfig.AlgSwSnrThreshold", "10"},
         {"EngineConfig.AlgSwEnergyThreshold", "20"},
         {"EngineConfig.AlgSwStrategy", (flags & kEitherLimit) ? "1" : "0"},
         {"EngineConfig.EnableGmmVerifyResult", (flags & kSideBySide) ? "false" : "true"},
         {"EngineConfig.AecUseComposite", is(kAecUseComposite)},
         {"EngineConfig.AecUseGmm", is(kAecUseGmm)},
         {"EngineConfig.HighLevelUseGmm", is(kHighLevelUseGmm)}});
    return Component(ALG_TYPE_GMM_XVECTOR);
  }

  // The signal flags give exactly the configured limits, 10 and 20, or one less, so reaching a
  // limit is enough. The simulated NPU is healed first, because a failure would last into the next
  // call.
  Verdict Verify(IAlgComponent& fused, unsigned flags) {
    history_->WriteInt(XVECTOR_ENROLL_RESULT, (flags & kCommitFailed) ? ERROR_CODE_FAILED : 0);
    npu_.Heal();
    if (flags & kNpuFails) npu_.Fail(NpuCall::kRun);
    return fused.Verify(Buffers(probe_, {.snr = (flags & kClean) ? 10.0F : 9.0F,
                                         .energy = (flags & kLoud) ? 20.0F : 19.0F,
                                         .aecFlag = (flags & kEcho) != 0}));
  }
};

// In the first group the GMM can accept where the signal reaches its limits, or where the network
// or its commit failed. Echo shuts it out again unless kAecUseComposite is set. In the kSideBySide
// group the outcome turns on the sensibility: with kEchoRule, the GMM alone is refused at 2 and
// accepted at 3.
TEST_F(FusedScorer, HeedsTheGmmOnlyWhenTheRulesSaySo) {
  constexpr unsigned kGoodSignal = kLoud | kClean;
  constexpr unsigned kBothAccept = kGmmAccepts | kXvectorAccepts;
  constexpr unsigned kEchoRule = kEcho | kAecUseGmm;
  const std::tuple<unsigned, int32_t, bool> cases[] = {
      {kXvectorAccepts, 2, true},
      {kGoodSignal, 2, false},
      {kGmmAccepts | kGoodSignal, 2, true},
      {kGmmAccepts | kLoud | kHighLevelUseGmm, 3, false},
      {kGmmAccepts | kClean, 2, false},
      {kGmmAccepts | kClean | kEitherLimit, 2, true},
      {kGmmAccepts | kGoodSignal | kEcho, 2, false},
      {kGmmAccepts | kGoodSignal | kEcho | kAecUseComposite, 2, true},
      {kGmmAccepts | kNpuFails, 1, true},
      {kXvectorAccepts | kNpuFails, 2, false},
      {kGmmAccepts | kCommitFailed, 2, true},
      {kBothAccept | kGoodSignal | kEchoRule, 1, false},

      {kSideBySide | kXvectorAccepts, 1, true},
      {kSideBySide | kGmmAccepts | kGoodSignal | kHighLevelUseGmm, 2, false},
      {kSideBySide | kGmmAccepts | kHighLevelUseGmm, 3, true},
      {kSideBySide | kGmmAccepts, 3, false},
      {kSideBySide | kGmmAccepts | kNpuFails, 1, true},
      {kSideBySide | kGmmAccepts | kCommitFailed, 2, true},
      {kSideBySide | kBothAccept | kEchoRule, 1, true},
      {kSideBySide | kXvectorAccepts | kEchoRule, 2, false},
      {kSideBySide | kGmmAccepts | kEchoRule, 2, false},
      {kSideBySide | kGmmAccepts | kEchoRule, 3, true},
  };
  for (const auto& [flags, sensibility, accepted] : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << flags);
    const auto fused = Fused(flags);
    IAlgComponent::MediaMeta meta;
    meta.SetInt32(MetaKey::kSensibility, sensibility);
    fused->SetParameter(meta);
    const Verdict verdict = Verify(*fused, flags);
    EXPECT_EQ(verdict.accepted, accepted);
    const VerificationList xvector = ResultsOf(*fused);
    // The confidence is the x-vector's score even if the GMM decided, and is absent when the
    // network gave no result.
    EXPECT_EQ(verdict.confidence, xvector.empty() ? std::nullopt : std::optional(xvector[0].score));
  }
}

TEST_F(FusedScorer, AGmmThatWasSkippedHasNoResults) {
  const auto fused = Fused(kGmmAccepts);
  EXPECT_TRUE(Verify(*fused, kLoud | kClean).accepted);
  EXPECT_THAT(fused->GetVerificationInfo(), SizeIs(2));
  // The weak signal keeps the GMM from running. Its entry from the verification before must go, or
  // it would pass for a result of this one.
  EXPECT_FALSE(Verify(*fused, 0).accepted);
  EXPECT_THAT(fused->GetVerificationInfo(),
              ElementsAre(testing::Key(ZunTextAlgConfig{ALG_TYPE_XVECTOR, kText})));
}

}  // namespace
}  // namespace Tonmerk::Zun
