/*
 * Trains a background mixture model by repeated splitting, derives a male and a female model from
 * it, and fits score thresholds by trial enrolments. Features are computed recording by recording,
 * and pooling, scoring and trial planning rely on their having the same indices as the corpus.
 * Thresholds come from two crosswise runs, in which a model trained on one half of the speakers is
 * tried on the other, so no trial speaker was heard in that training. The models that are
 * delivered are trained on the whole corpus. A step that yields no result ends the run with an
 * exception.
 */
#include "model_tool/gmm_trainer.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "algorithm/gmm/feature_extract.h"
#include "algorithm/gmm/gmm_file.h"
#include "algorithm/gmm/gmm_implement.h"
#include "algorithm/gmm/ubm.h"
#include "config/model_config.h"

namespace Tonmerk::Sim {
namespace {

using Zun::FeaturesInfo;
using Zun::GMM_FEATURE_DIM;
using Zun::GmmInfo;
using Zun::Ubm;

// The features of each recording of a corpus.
using CorpusFeatures = std::vector<FeaturesInfo>;

// Turns an empty result into an exception, whose text main prints for the user. Otherwise the
// value is moved out, not copied.
template <typename T>
T Need(std::optional<T> value, const std::string& complaint) {
  if (!value) throw std::runtime_error(complaint);
  return *std::move(value);
}

FeaturesInfo FeaturesOf(const std::vector<int16_t>& speech, const Recording& source) {
  return Need(Zun::FeatureExtract::ComputeFeatures(speech),
              "a recording of " + source.speaker + " is silent, or longer than 30 s");
}

CorpusFeatures FeaturesOf(const Corpus& corpus) {
  CorpusFeatures features;
  for (const Recording& recording : corpus) {
    features.push_back(FeaturesOf(Zun::FeatureExtract::KeepSpeech(recording.pcm), recording));
  }
  return features;
}

// The frames of all recordings, or of those of one gender, end to end.
FeaturesInfo Pool(const Corpus& corpus, const CorpusFeatures& features,
                  std::optional<bool> female = std::nullopt) {
  FeaturesInfo pool{.dim = GMM_FEATURE_DIM};
  for (size_t i = 0; i < corpus.size(); ++i) {
    // The optional has three states. Unset lets every recording pass, while a set value is
    // compared, so `false` selects the male speakers and doesn't mean "no filter".
    if (female && corpus[i].female != *female) continue;
    pool.numFrames += features[i].numFrames;
    pool.frames.insert(pool.frames.end(), features[i].frames.begin(), features[i].frames.end());
  }
  return pool;
}

// An even sample of `pool` that is enough to train `mixtures` on.
FeaturesInfo Thin(const FeaturesInfo& pool, int32_t mixtures) {
  constexpr int32_t kFramesPerMixture = 150;
  // The division rounds down, so a pool with 150 frames per mixture is never thinned below that.
  // For 256 mixtures, 38400 frames are wanted: a pool of 100000 gives a stride of 2 and 50000
  // frames. A smaller pool would give 0 and an endless loop, hence the minimum of 1.
  const int32_t stride = std::max(1, pool.numFrames / (kFramesPerMixture * mixtures));
  FeaturesInfo sample{.dim = pool.dim};
  for (int32_t t = 0; t < pool.numFrames; t += stride, ++sample.numFrames) {
    std::ranges::copy(pool.Frame(t), std::back_inserter(sample.frames));
  }
  return sample;
}

void Train(GmmInfo& model, const FeaturesInfo& pool, int32_t iterations) {
  Need(Zun::GmmImplement::Train(model, Thin(pool, model.numMixtures), iterations),
       "too little speech for " + std::to_string(model.numMixtures) + " mixtures");
}

// Cuts mixtures in two, each across a different direction, until there are `mixtures`.
void Split(GmmInfo& model, int32_t mixtures) {
  constexpr double kDeviationsApart = 0.2;
  // The unshifted means are needed twice, for the half that moves down and the half that moves up,
  // but the first is overwritten in place.
  const GmmInfo old = model;
  // Mixtures are cut from the front, each at most once, so `mixtures` must not exceed twice the
  // old number. Going from 4 to 6 cuts mixtures 0 and 1 and leaves 2 and 3 whole.
  for (int32_t m = 0; model.numMixtures < mixtures; ++m, ++model.numMixtures) {
    // Both halves get half the weight, which keeps the sum of the weights unchanged.
    model.weights[m] /= 2;
    model.weights.push_back(model.weights[m]);
    for (int32_t d = 0; d < model.dim; ++d) {
      // The count grows with each cut, so each cut gets its own pattern of signs and sizes over
      // the dimensions. The sine keeps a shift within 0.2 standard deviations.
      const double direction = std::sin((d + 1.0) * model.numMixtures);
      const double shift = kDeviationsApart * direction * std::sqrt(old.Variances(m)[d]);
      model.Means(m)[d] -= shift;
      model.means.push_back(old.Means(m)[d] + shift);
      model.variances.push_back(old.Variances(m)[d]);
    }
  }
  // The loop extends only weights, means and variances, so the log determinants have to be brought
  // up to date before the model is used.
  model.UpdateLogDets();
}

// With little speech, a mixture shrinks onto a few odd frames. No frame of an enrolment would then
// support it, and the enrolment would fail.
void FloorVariances(GmmInfo& model, const std::vector<double>& overall) {
  constexpr double kLeastShare = 0.1;
  for (size_t i = 0; i < model.variances.size(); ++i) {
    // Variances lie mixture after mixture, while `overall` has one value per dimension. The
    // remainder therefore picks the dimension: index `dim` + 3 is dimension 3 of the second
    // mixture.
    model.variances[i] = std::max(model.variances[i], kLeastShare * overall[i % overall.size()]);
  }
  model.UpdateLogDets();
}

GmmInfo TrainUbm(const FeaturesInfo& pool, int32_t mixtures) {
  constexpr int32_t kIterationsPerSplit = 5;
  GmmInfo ubm{1,
              GMM_FEATURE_DIM,
              {0.0},
              {1.0},
              std::vector(GMM_FEATURE_DIM, 0.0),
              std::vector(GMM_FEATURE_DIM, 1.0)};
  // Starts from one mixture with zero means and unit variances. After this pass its variances
  // describe the speech as a whole, and they are kept as the yardstick for the floor below.
  Train(ubm, pool, 1);
  const std::vector<double> overall = ubm.variances;
  while (ubm.numMixtures < mixtures) {
    // The number doubles until the last step, which is cut short if need be: 200 mixtures are
    // reached by way of 1, 2, 4 and so on to 128, then 200.
    Split(ubm, std::min(2 * ubm.numMixtures, mixtures));
    Train(ubm, pool, kIterationsPerSplit);
    // Comes after the training, which may have shrunk variances again, so the floor also holds for
    // the model that is returned.
    FloorVariances(ubm, overall);
  }
  return ubm;
}

// Only the means move, because the two genders are compared mixture by mixture.
GmmInfo AdaptToGender(const GmmInfo& ubm, const FeaturesInfo& pool) {
  // Without speech of this gender, the background model stands in unchanged. FitGenderThreshold
  // then lacks one kind of score and returns 0.
  if (pool.numFrames == 0) return ubm;
  GmmInfo trained = ubm;
  Train(trained, pool, 1);
  GmmInfo adapted = ubm;
  Zun::GmmImplement::UpdateModelParams(trained, pool.numFrames, adapted);
  return adapted;
}

// Scores recordings, ranking the mixtures of each only once however many models it meets.
class Scorer {
 public:
  // Keeps a reference to `features`, which must outlive the scorer.
  Scorer(const GmmInfo& ubm, const CorpusFeatures& features)
      : ubm_(ubm), features_(features), tops_(features.size()) {}

  // The ranking depends on the background model and the recording, not on `model`, so the first
  // call for a recording can store it for all later ones. If no ranking can be made, the slot
  // stays empty and the call throws.
  double Score(const GmmInfo& model, size_t recording) {
    std::optional<Zun::TopDistribs>& top = tops_[recording];
    if (!top) top = ubm_.GetTopDistribs(features_[recording]);
    return Need(top ? ubm_.GetScore(model, features_[recording], *top) : std::nullopt,
                "a recording could not be scored");
  }

 private:
  const Ubm ubm_;
  const CorpusFeatures& features_;
  std::vector<std::optional<Zun::TopDistribs>> tops_;
};

// Silence is removed from each take before they are joined, and the features are computed over the
// whole, so the limit on length applies to the takes together. `takes` must not be empty, because
// its first one names the speaker in complaints.
GmmInfo Enrol(const GmmInfo& ubm, const Corpus& corpus, const std::vector<size_t>& takes) {
  std::vector<int16_t> speech;
  for (const size_t take : takes) {
    std::ranges::copy(Zun::FeatureExtract::KeepSpeech(corpus[take].pcm),
                      std::back_inserter(speech));
  }
  const Recording& first = corpus[takes.front()];
  return Need(Zun::GmmImplement::TrainModel(ubm, FeaturesOf(speech, first)),
              first.speaker + " could not be enrolled");
}

// The male model takes the place of the background model and the female one that of an enrolled
// speaker, so a score above the threshold speaks for a female voice.
double FitGenderThreshold(const GmmInfo& male, const GmmInfo& female, const Corpus& corpus,
                          const CorpusFeatures& features) {
  Scorer scorer(male, features);
  TrialScores scores;
  for (size_t i = 0; i < corpus.size(); ++i) {
    (corpus[i].female ? scores.targets : scores.impostors).push_back(scorer.Score(female, i));
  }
  if (scores.targets.empty() || scores.impostors.empty()) return 0.0;
  return Calibration(scores).equalErrorThreshold;
}

}  // namespace

void AddGmmModels(const Corpus& corpus, const TrainingOptions& options, ModelDirectory& models) {
  if (options.mixtures < 1 || options.mixtures > Zun::kGmmMaxMixtures) {
    throw std::runtime_error("the number of mixtures must be 1 to " +
                             std::to_string(Zun::kGmmMaxMixtures));
  }
  // Throws if there are fewer than four speakers, before any time is spent on training.
  const std::array<Corpus, 2> halves = SplitSpeakers(corpus);

  options.progress("gmm: background model of " + std::to_string(options.mixtures) +
                   " mixtures from " + std::to_string(corpus.size()) + " recordings");
  const CorpusFeatures features = FeaturesOf(corpus);
  const GmmInfo ubm = TrainUbm(Pool(corpus, features), options.mixtures);

  options.progress("gmm: male and female models");
  const GmmInfo male = AdaptToGender(ubm, Pool(corpus, features, /*female=*/false));
  const GmmInfo female = AdaptToGender(ubm, Pool(corpus, features, /*female=*/true));

  TrialScores scores;
  for (const size_t half : {0, 1}) {
    options.progress("gmm: thresholds, trial " + std::to_string(half + 1) + " of 2");
    const FeaturesInfo seen = Pool(halves[half], FeaturesOf(halves[half]));
    // The trial models have as many mixtures as the delivered one, and the scores of both runs are
    // pooled into one calibration.
    scores.Add(RunGmmTrials(TrainUbm(seen, options.mixtures), halves[1 - half]));
  }
  Json::Value entry = ThresholdConfig(Calibration(scores));
  entry["GenderRecognitionThreshold"] = FitGenderThreshold(male, female, corpus, features);

  const auto addModel = [&](const char* key, const std::string& name, const GmmInfo& model) {
    entry[key] = name;
    models.files[name] = Zun::GmmFile::Encode(model);
  };
  const Zun::GmmModelConfig usual;
  addModel("UbmModelName", usual.ubmModelName, ubm);
  addModel("MaleUbmModelName", usual.maleUbmModelName, male);
  addModel("FemaleUbmModelName", usual.femaleUbmModelName, female);
  // The entry is copied into the list, so it must be complete by now, file names included.
  models.config["ModelConfig"]["Gmm"].append(entry);
}

TrialScores RunGmmTrials(const GmmInfo& ubm, const Corpus& corpus) {
  const CorpusFeatures features = FeaturesOf(corpus);
  // One scorer serves all trials, so a recording that is an impostor in many of them is ranked
  // once.
  Scorer scorer(ubm, features);
  TrialScores scores;
  for (const Trial& trial : PlanTrials(corpus)) {
    const GmmInfo model = Enrol(ubm, corpus, trial.enrolment);
    for (const size_t i : trial.targets) scores.targets.push_back(scorer.Score(model, i));
    for (const size_t i : trial.impostors) scores.impostors.push_back(scorer.Score(model, i));
  }
  return scores;
}

}  // namespace Tonmerk::Sim
