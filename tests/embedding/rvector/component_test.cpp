// The r-vector component over models that are made to give chosen scores.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/threshold_manager.h"
#include "config/zun_models_info_mgr.h"
#include "embedding/rvector/rvector_alg_component.h"
#include "embedding/xvector/xvector_fixture.h"
#include "utils/meta_keys.h"

namespace Tonmerk::Zun {
namespace {

using Constants::DEFAULT_TEXT;
using Constants::ENROLL_MODEL_NAME;
using Constants::LEARN_MODEL_NAME;
using testing::ElementsAre;
using testing::FloatNear;
using testing::IsEmpty;
using testing::Pair;

// How the probe scores against a user's models of one text: the enrolled one, then the learned.
using Scores = std::vector<float>;
// The first list is for the wake-up phrase and the second for free speech. An empty list means
// that the user has no model of that text.
struct User {
  Scores td;
  Scores ti;
};

// The parameter chooses where models are kept: in the trusted store or as files in the data
// folder. Every test of this suite runs in both modes.
class RvectorComponent : public XvectorFixture, public testing::WithParamInterface<bool> {
 protected:
  // An enrolled model has to exceed 0.5 and, once both texts have learned models, 0.7. In the list
  // for duplicates, the fifth value applies to the phrase and the sixth to free speech; the nines
  // are out of reach for a cosine.
  RvectorComponent() {
    config_.algType = ALG_TYPE_RVECTOR;
    config_.useSafeZone = GetParam();
    config_.textDirMap = R"({"WakeupPhraseDirMap": [{"Text": "TuvoTuvo", "Directory": "td1"}]})";
    UseCosine();
    SetModelKey("EnrollModelThreshold", "[[0.5, 0.5, 0.5]]");
    SetModelKey("LearnModelThreshold", "[[0.7, 0.7, 0.7]]");
    SetModelKey("EnrollCheckThreshold", "[9, 9, 9, 9, 0.6, 0.8]");
    Use(TEXT_ALG_TYPE_BOTH, BACKEND_FUSION_MERGE);
  }
  // The registry is kept per data path and not per test, so it is released along with the folder
  // that it describes.
  ~RvectorComponent() override { ZunModelsInfoMgr::ReleaseSelf(data_.Path()); }

  // Only changes the configuration on disk; a component sees it at the next Start.
  void Use(TextAlgType type, BackendFusionStrategy strategy) const {
    models_.Override({{"EngineConfig.AlgConfig[0].TextAlgType", std::to_string(type)},
                      {"EngineConfig.BackendFusionStrategy", std::to_string(strategy)}});
  }

  // Stores the users "a", "b" and so on in place of any others, spelling out where models lie.
  void Store(const std::vector<User>& users) {
    for (const UserModelInfo& old : registry_->GetModelsInfo()) {
      registry_->RemoveUserNode(old.userId, old.id);
      // Removing a user from the registry leaves the models in the trusted store, so those are
      // removed separately.
      ZunCaFactory::GetZunCa()->RemoveRvectorUser(old.id);
    }
    // Indices start at 1, because 0 stands for no user. The id follows from the index: 1 is "a", 2
    // is "b".
    for (uint32_t index = 1; index <= users.size(); ++index) {
      const std::string userId(1, static_cast<char>('a' + index - 1));
      registry_->AddUserNode(userId, index);
      StoreModels(userId, index, kText, users[index - 1].td);
      StoreModels(userId, index, DEFAULT_TEXT, users[index - 1].ti);
    }
  }

  void StoreModels(const std::string& userId, uint32_t index, const std::string& text,
                   const Scores& scores) {
    // The phrase has a folder of its own, td1, as named in the textDirMap of the configuration;
    // free speech has none.
    const std::string place = userId + (text == kText ? "/td/td1" : "/ti");
    for (size_t i = 0; i < scores.size(); ++i) {
      // Scores {0.1, 0.9, 0.7} become one enrolled model and the learned models "1.pb" and "2.pb".
      // For user "a" and the phrase they lie in zun/enroll/ivector/a/td/td1 and in
      // zun/autolearn/ivector/a/td/td1/template.
      const auto model =
          Model(i == 0 ? ENROLL_MODEL_NAME : std::to_string(i) + ".pb", ModelScoring(scores[i]));
      model->directory = data_ / (i == 0 ? "zun/enroll/ivector/" + place
                                         : "zun/autolearn/ivector/" + place + "/template");
      model->textIndex = text == kText ? 0 : 2;
      model->userIndex = static_cast<int32_t>(index);
      std::filesystem::create_directories(model->directory);
      ASSERT_EQ(model->Save(""), ERROR_CODE_SUCCESS);
      registry_->AddOneModel(userId, index, model->name, text,
                             i == 0 ? MODEL_TYPE_ENROLL : MODEL_TYPE_LEARN);
    }
  }

  // Builds a new component each time, so that nothing is carried over from an earlier case and
  // changed models and settings are read again.
  ErrorCode Start() {
    component_ = AlgorithmFactory::CreateAlgComponent(ALG_TYPE_RVECTOR);
    const ErrorCode result = component_->Init({}, config_);
    return result == ERROR_CODE_SUCCESS ? Configure() : result;
  }

  // Separate from Start so that a test can repeat this step on a component that exists already.
  // The threshold managers are new each time, one for each text.
  ErrorCode Configure() {
    ThresholdManagerMap thresholds;
    for (const char* text : {kText, DEFAULT_TEXT}) {
      const auto manager = std::make_shared<ThresholdManager>("test");
      EXPECT_EQ(manager->Init(config_.modelDir, config_.dataDir, text, ALG_TYPE_RVECTOR), 0);
      thresholds[{ALG_TYPE_RVECTOR, text}] = manager;
    }
    return component_->InitAlgorithm(kText, "anything", 1, thresholds);
  }

  void Set(const char* key, int32_t value) {
    IAlgComponent::MediaMeta meta;
    meta.SetInt32(key, value);
    component_->SetParameter(meta);
  }

  static PcmBufferInfo Utterance(const std::vector<int16_t>& samples, TextType type) {
    PcmBufferInfo utterance{.pcm = std::shared_ptr<int16_t[]>(new int16_t[samples.size()]),
                            .sampleCount = static_cast<uint32_t>(samples.size()),
                            .text = kText,
                            .textType = type};
    std::ranges::copy(samples, utterance.pcm.get());
    return utterance;
  }

  // Empty for a rejection.
  std::string Identify(const PcmBufferList& utterances) {
    // The user is asked for only after an acceptance, because the component goes on naming the
    // last accepted one after a rejection.
    return component_->Verify(utterances).accepted ? component_->GetCurUserInfo()->userId : "";
  }

  std::vector<std::pair<std::string, float>> Results(const std::string& text) const {
    std::vector<std::pair<std::string, float>> results;
    // A copy, since looking up a text that has no results inserts an empty list, which is then
    // what comes back.
    VerificationMap all = component_->GetVerificationInfo();
    for (const auto& info : all[{ALG_TYPE_RVECTOR, text}]) {
      results.emplace_back(info.modelName, info.score);
    }
    return results;
  }

  // Both utterances carry the same recording and differ only in type, so the stored scores alone
  // decide each case.
  const PcmBufferInfo td_ = Utterance(probe_, TEXT_TYPE_TD);
  const PcmBufferInfo ti_ = Utterance(probe_, TEXT_TYPE_TI);
  const std::shared_ptr<ZunModelsInfoMgr> registry_ = ZunModelsInfoMgr::GetInst(data_.Path());
  std::shared_ptr<IAlgComponent> component_;
};

INSTANTIATE_TEST_SUITE_P(Storage, RvectorComponent, testing::Bool(),
                         [](const auto& mode) { return mode.param ? "Trusted" : "Local"; });

TEST_P(RvectorComponent, TheBestFusedScoreMustExceedItsThreshold) {
  // The fused score is 0.7 of the phrase plus 0.3 of free speech: 0.49 + 0.03 = 0.52 passes 0.5,
  // while with the echo flag the halves give 0.35 + 0.05 = 0.4. For two users, 0.42 + 0.27 = 0.69
  // beats 0.49 + 0.18 = 0.67. Learned models count by their mean: 0.9 and 0.7 give 0.8, above the
  // raised threshold of 0.7, but 0.9 and 0.3 give only 0.6. A user who lacks one of the texts can
  // spoil the result for all.
  const struct {
    const char* what;
    std::vector<User> users;
    std::string accepted;
    int32_t aecFlag = 0;
  } cases[] = {
      {"nobody is enrolled", {}, ""},
      {"0.7 of the phrase gives 0.52", {{{0.7F}, {0.1F}}}, "a"},
      {"half of it gives 0.4", {{{0.7F}, {0.1F}}}, "", 1},
      {"the best wins", {{{0.7F}, {0.6F}}, {{0.6F}, {0.9F}}}, "b"},
      {"the first of equals wins", {{{0.6F}, {0.6F}}, {{0.6F}, {0.6F}}}, "a"},
      {"the learned average counts", {{{0.1F, 0.9F, 0.7F}, {0.1F, 0.8F}}}, "a"},
      {"and not the best learned model", {{{0.1F, 0.9F, 0.3F}, {0.1F, 0.6F}}}, ""},
      {"learning one text keeps the threshold", {{{0.6F, 0.1F}, {0.6F}}}, "a"},
      {"learning both raises it", {{{0.6F, 0.1F}, {0.6F, 0.1F}}}, ""},
      {"a rival has no free speech", {{{0.9F}, {0.9F}}, {{0.1F}, {}}}, ""},
      {"the best free speech has no phrase", {{{0.8F}, {0.8F}}, {{}, {0.9F}}}, ""},
  };
  for (const auto& c : cases) {
    Store(c.users);
    ASSERT_EQ(Start(), ERROR_CODE_SUCCESS);
    Set(MetaKey::kAecFlag, c.aecFlag);
    EXPECT_EQ(Identify({td_, ti_}), c.accepted) << c.what;
  }

  Store({{{0.9F}, {0.9F}}});
  // One value is too few here. Start still succeeds, but a user who scores 0.9 on both texts is no
  // longer accepted.
  SetModelKey("AecTDScoreRation", "[0.7]");
  ASSERT_EQ(Start(), ERROR_CODE_SUCCESS);
  EXPECT_EQ(Identify({td_, ti_}), "");
}

TEST_P(RvectorComponent, TheConfigurationSaysWhichUtteranceDecides) {
  // The name tells what decided. User "a" leads by the phrase, "b" by free speech, and "c" only
  // when fused: 0.8 against 0.66 and 0.34.
  Store({{{0.9F}, {0.1F}}, {{0.1F}, {0.9F}}, {{0.8F}, {0.8F}}});
  const struct {
    TextAlgType type;
    BackendFusionStrategy strategy;
    std::vector<std::string> byPhraseSpeechAndBoth;
  } cases[] = {
      {TEXT_ALG_TYPE_TD, BACKEND_FUSION_TD, {"a", "", "a"}},
      {TEXT_ALG_TYPE_TI, BACKEND_FUSION_TI, {"", "b", "b"}},
      {TEXT_ALG_TYPE_BOTH, BACKEND_FUSION_TD, {"a", "", "a"}},
      {TEXT_ALG_TYPE_BOTH, BACKEND_FUSION_MERGE, {"a", "b", "c"}},
      {TEXT_ALG_TYPE_TD, BACKEND_FUSION_MERGE, {"a", "", ""}},
  };
  for (const auto& c : cases) {
    Use(c.type, c.strategy);
    ASSERT_EQ(Start(), ERROR_CODE_SUCCESS);
    // The pair is given with free speech first, so the order of the utterances must not matter. In
    // the last row only the phrase is in use, and a fusion that lacks its other half accepts
    // nobody.
    EXPECT_EQ((std::vector{Identify({td_}), Identify({ti_}), Identify({ti_, td_})}),
              c.byPhraseSpeechAndBoth)
        << c.type << " " << c.strategy;
    // Three utterances are refused in every configuration, even though two of them make a valid
    // pair.
    EXPECT_EQ(Identify({td_, ti_, td_}), "");
  }
}

TEST_P(RvectorComponent, ResultsAreThoseOfTheLastVerificationOnly) {
  Store({{{0.9F, 0.2F, 0.4F}, {0.8F}}});
  ASSERT_EQ(Start(), ERROR_CODE_SUCCESS);
  ASSERT_EQ(Identify({td_, ti_}), "a");
  // The learned scores 0.2 and 0.4 are reported as one mean of 0.3. Free speech has no learned
  // model and so only one entry.
  EXPECT_THAT(Results(kText), ElementsAre(Pair(ENROLL_MODEL_NAME, FloatNear(0.9F, 1e-4F)),
                                          Pair(LEARN_MODEL_NAME, FloatNear(0.3F, 1e-4F))));
  EXPECT_THAT(Results(DEFAULT_TEXT), ElementsAre(Pair(ENROLL_MODEL_NAME, FloatNear(0.8F, 1e-4F))));

  ASSERT_EQ(Identify({td_}), "a");
  EXPECT_THAT(Results(DEFAULT_TEXT), IsEmpty());

  npu_.Fail(Sim::NpuCall::kRun);
  EXPECT_EQ(Identify({td_}), "");
  EXPECT_THAT(component_->GetVerificationInfo(), IsEmpty());
  // A failed verification clears the scores but not the current user. Only the flag for enrolling
  // a new user sets it back to 0.
  EXPECT_EQ(component_->GetCurUserInfo()->id, 1U);
  Set(MetaKey::kReenrollNewUserFlag, 1);
  EXPECT_EQ(component_->GetCurUserInfo()->id, 0U);
}

TEST_P(RvectorComponent, EachTextHasItsOwnThresholdForDuplicates) {
  // Enrols the probe among the given users and tells whose voice it is taken for: an id, an empty
  // string for a new user, or nothing if the check itself fails.
  const auto owner = [&](const std::vector<User>& users) -> std::optional<std::string> {
    Store(users);
    EXPECT_EQ(Start(), ERROR_CODE_SUCCESS);
    EXPECT_EQ(component_->Enroll({td_, ti_}), ERROR_CODE_SUCCESS);
    std::string userId;
    bool isNew = false;
    if (component_->IsEnrolled(userId, isNew) != ERROR_CODE_SUCCESS) return std::nullopt;
    return isNew ? "" : userId;
  };
  // 0.5 stays below the phrase's 0.6 and 0.7 below free speech's 0.8, so the voice is new. Next,
  // "b" is found by 0.7 on the phrase alone, and then "a" by 0.9 on free speech alone.
  EXPECT_EQ(owner({{{0.5F}, {0.7F}}}), "");
  EXPECT_EQ(owner({{{0.5F}, {0.7F}}, {{0.7F}, {0.1F}}}), "b");
  EXPECT_EQ(owner({{{0.1F}, {0.9F}}}), "a");
  // Without the sixth value the check fails even when there is nobody to compare with.
  SetModelKey("EnrollCheckThreshold", "[9, 9, 9, 9, 0.6]");
  EXPECT_EQ(owner({}), std::nullopt);
}

TEST_P(RvectorComponent, FreeSpeechIsAveragedOnceHoweverOftenACommitIsTried) {
  Use(TEXT_ALG_TYPE_TI, BACKEND_FUSION_TI);
  ASSERT_EQ(Start(), ERROR_CODE_SUCCESS);
  const std::vector<int16_t> other = Testing::Speak(kOther, 0, 0);
  std::string userId;
  bool isNew = false;
  // Only free speech is in use, so the phrase is accepted without complaint but leaves nothing to
  // enrol.
  EXPECT_EQ(component_->Enroll({td_}), ERROR_CODE_SUCCESS);
  EXPECT_EQ(component_->IsEnrolled(userId, isNew), ERROR_CODE_NO_ENROLL_MODEL);
  ASSERT_EQ(component_->Enroll({ti_, Utterance(other, TEXT_TYPE_TI)}), ERROR_CODE_SUCCESS);
  // Repeated on purpose: an average that was formed anew on top of the last one would drift away
  // from the expected cosine.
  for (int attempt = 0; attempt < 3; ++attempt) ASSERT_EQ(component_->IsEnrolled(userId, isNew), 0);
  ASSERT_EQ(component_->SaveModel(""), ERROR_CODE_SUCCESS);
  // A successful commit uses up the enrolment, so it cannot be saved twice.
  EXPECT_EQ(component_->SaveModel(""), ERROR_CODE_NO_ENROLL_MODEL);

  const auto algorithm = Algorithm();
  const std::vector<float> first = Embed(*algorithm, probe_).xvector;
  std::vector<float> sum = Embed(*algorithm, other).xvector;
  // The sum will do in place of the mean, because a cosine does not depend on the length of a
  // vector.
  std::ranges::transform(sum, first, sum.begin(), std::plus());
  const auto dot = [](const auto& x, const auto& y) {
    return std::inner_product(x.begin(), x.end(), y.begin(), 0.0F);
  };
  const float cosine = dot(first, sum) / std::sqrt(dot(first, first) * dot(sum, sum));
  component_->Verify({ti_});
  EXPECT_THAT(Results(DEFAULT_TEXT),
              ElementsAre(Pair(ENROLL_MODEL_NAME, FloatNear(cosine, 1e-4F))));
}

TEST_P(RvectorComponent, AnAlgorithmThatFailedToStartIsTriedAgain) {
  Store({{{0.9F}, {0.9F}}});
  const std::string lda = models_.Path() + "ivector/zun_model_04.pb";
  std::filesystem::rename(lda, lda + ".away");
  EXPECT_EQ(Start(), ERROR_CODE_FAILED);
  // The same component is tried again while the file is still missing and then once it is back,
  // which shows that neither a failure nor a half-built algorithm is remembered.
  EXPECT_EQ(Configure(), ERROR_CODE_FAILED);
  std::filesystem::rename(lda + ".away", lda);
  EXPECT_EQ(Configure(), ERROR_CODE_SUCCESS);
  EXPECT_EQ(Identify({td_, ti_}), "a");
}

TEST_P(RvectorComponent, InitErasesAUserWhoseCommitWasCutShort) {
  Store({{{0.9F}, {0.9F}}, {{0.6F}, {0.6F}}});
  // Leaves a user in the registry without any listed models, while the stored ones still exist, as
  // if a commit had stopped between the two.
  registry_->RemoveUserNode("a", 1);
  registry_->AddUserNode("a", 1);
  ASSERT_EQ(Start(), ERROR_CODE_SUCCESS);
  EXPECT_EQ(Identify({td_, ti_}), "b");
  EXPECT_EQ(registry_->GetModelsInfo().size(), 1U);
  // Counts both places, of which the current mode uses one, so the same line serves both modes.
  // What remains is the phrase and the free speech of "b".
  EXPECT_EQ(tee_.Models().size() + Testing::ListFiles(data_ / "zun/enroll").size(), 2U);
}

TEST_P(RvectorComponent, InitErasesNothingThatAnotherRecordLists) {
  // Two records without models, one sharing the index and the other the user id of the record that
  // does have one. Clearing up by either of them alone would delete the model that is still
  // listed.
  registry_->AddUserNode("b", 1);
  registry_->AddUserNode("a", 2);
  registry_->AddUserNode("a", 1);
  StoreModels("a", 1, kText, {0.9F});
  ASSERT_EQ(Start(), ERROR_CODE_SUCCESS);
  EXPECT_EQ(tee_.Models().size() + Testing::ListFiles(data_ / "zun/enroll").size(), 1U);
}

TEST_P(RvectorComponent, NoUserIsCommittedWhomTheRegistryWouldNotReport) {
  // Ten users share one index and have a learned model but no enrolled one. Enrolment and the
  // check for duplicates still succeed; only the commit is refused.
  for (int i = 0; i < 10; ++i) {
    registry_->AddUserNode(std::to_string(i), 1);
    registry_->AddOneModel(std::to_string(i), 1, "1.pb", kText, MODEL_TYPE_LEARN);
  }
  ASSERT_EQ(Start(), ERROR_CODE_SUCCESS);
  ASSERT_EQ(component_->Enroll({td_, ti_}), ERROR_CODE_SUCCESS);
  std::string userId;
  bool isNew = false;
  ASSERT_EQ(component_->IsEnrolled(userId, isNew), ERROR_CODE_SUCCESS);
  EXPECT_EQ(component_->SaveModel(""), ERROR_CODE_FAILED);
}

// A suite of its own, run only with local storage, because these tests delete files or depend on
// folder names.
class LocalRvectorComponent : public RvectorComponent {};
INSTANTIATE_TEST_SUITE_P(Storage, LocalRvectorComponent, testing::Values(false));

TEST_P(LocalRvectorComponent, OnlyAMissingEnrolmentFailsInit) {
  Store({{{0.1F, 0.1F, 0.9F}, {0.9F}}});
  // Of the learned scores 0.1 and 0.9 only the second is left, and it passes alone. With both, the
  // mean of 0.5 would not be enough. A lost learned model is thus skipped, but a lost enrolled one
  // stops the start.
  std::filesystem::remove(data_ / "zun/autolearn/ivector/a/td/td1/template/1.pb");
  ASSERT_EQ(Start(), ERROR_CODE_SUCCESS);
  EXPECT_EQ(Identify({td_}), "a");

  std::filesystem::remove(data_ / "zun/enroll/ivector/a/ti/enroll_model.pb");
  EXPECT_EQ(Start(), ERROR_CODE_FAILED);
}

TEST_P(LocalRvectorComponent, ARegisteredIdCannotLeadOutOfItsFolder) {
  Store({{{0.9F}, {0.9F}}});
  // Used as a folder name, this id would point to the parent of the users' folders. Neither
  // starting nor the refused removal may touch the models of "a", which the second Start reads
  // again from disk.
  registry_->AddUserNode("..", 2);
  ASSERT_EQ(Start(), ERROR_CODE_SUCCESS);
  EXPECT_FALSE(component_->RemoveUser(".."));
  ASSERT_EQ(Start(), ERROR_CODE_SUCCESS);
  EXPECT_EQ(Identify({td_, ti_}), "a");
}

}  // namespace
}  // namespace Tonmerk::Zun
