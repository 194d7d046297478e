/*
 * Builds the models of the embedding scorers from a corpus and measures their thresholds.
 * AddEmbeddingModels runs the recordings through one network, then uses the outputs three times:
 * Train on both halves of the speakers gives the files to be written, and Train on one half at a
 * time gives models that RunTrials tries on the other half. XvectorEntry turns the pooled trial
 * scores into settings. EmbeddingPipelineConfig names the same files and front end for scoring, so
 * the two must stay in step. AddReplayNetwork adds a separate network for the replay detector.
 */
#include "model_tool/embedding_trainer.h"

#include <array>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "device/npu/network.h"
#include "embedding/pipeline/embedding_scorer.h"
#include "embedding/pipeline/kaldi_feature_extract_decorator.h"
#include "embedding/pipeline/nnet_input.h"
#include "model_tool/discriminant.h"
#include "model_tool/kaldi_writer.h"
#include "model_tool/trials.h"
#include "numerics/eigen_view.h"

namespace Tonmerk::Sim {
namespace {

using Zun::AsMatrix;
using Zun::AsVector;
using Zun::IVectorScoreAlgType;
using Zun::KaldiAlgorithmConfig;
using Zun::Plda;
using Embedding = std::vector<float>;

constexpr auto kFrontEnd = Zun::FEATURE_EXTRACT_FBANK;
constexpr int32_t kFeatureDim = 81;
constexpr uint32_t kNetworkSeed = 1;

// Everything else is as the library has it by default, the file names included.
const KaldiAlgorithmConfig kUsual;

std::string ModelFile(const std::string& name) { return "ivector/" + name; }

constexpr char kReadme[] = R"(# Stand-in models of the embedding scorers

zun-model-tool wrote the files of this folder so that the embedding scorers (x-vector, fused,
r-vector and multi-speaker) and the replay detector run on the simulated device. They are
stand-ins: replace them with the device's own models before judging how well those scorers tell
voices apart.

| file | what it is |
|---|---|
| zun_model_07.pb | the embedding network. It was not trained: five spliced filter-bank frames (four to either side, every second one), a projection with seeded random weights to 256 units, ReLU, then the mean and deviation of each unit over the frames (512 values) |
| zun_model_06.pb | the mean of the network's outputs over the training speech (kaldi vector) |
| zun_model_04.pb | the projection to 280 values (kaldi matrix). Each speaker's takes of one phrase are whitened by their regularised covariance, and the 280 directions in which all takes vary most are kept |
| zun_model_05.pb | the PLDA model (kaldi). The projection has centred and whitened the embeddings already, so its mean is 0, its transform the identity, and psi the variances of the 280 directions |
| zun_replay.pb | the replay detector's network. It knows nothing of recordings: its "live" score is a constant, which tests change to steer it. The detector is switched off |

The thresholds in the configurations were measured on the same training speech, scoring each half
of the speakers with models trained on the other half.
)";

// Some speakers' recordings, and what the network makes of each.
struct Group {
  Corpus corpus;
  // One for each recording and in the same order: outputs[i] belongs to corpus[i], and Train and
  // RunTrials rely on that.
  std::vector<Embedding> outputs;
};

// Takes its settings from EmbeddingPipelineConfig, so that training sees the same features as
// scoring. The first recording that cannot be turned into input ends the whole run.
Group RunNetwork(const Network& network, Corpus corpus) {
  const KaldiAlgorithmConfig config = EmbeddingPipelineConfig("", Zun::SCORE_ALG_PLDA);
  Group group{std::move(corpus)};
  std::vector<float> input;
  for (const Recording& recording : group.corpus) {
    if (Zun::ComputeNnetInput(config, recording.pcm, {}, input) != ERROR_CODE_SUCCESS) {
      throw std::runtime_error("a recording of " + recording.speaker +
                               " is silent, or longer than 20 s");
    }
    group.outputs.push_back(Evaluate(network, input));
  }
  return group;
}

// A voice is one speaker saying one phrase: a speaker with three takes each of two phrases gives
// two voices of three outputs. What differs between phrases therefore does not count as variation
// within a voice. The map also orders the voices by speaker and phrase, whatever order the groups
// come in.
Discriminant Train(std::span<const Group> groups) {
  std::map<std::pair<std::string, std::string>, Voice> bySpeakerAndPhrase;
  for (const auto& [corpus, outputs] : groups) {
    for (size_t i = 0; i < corpus.size(); ++i) {
      bySpeakerAndPhrase[{corpus[i].speaker, corpus[i].phrase}].push_back(outputs[i]);
    }
  }
  std::vector<Voice> voices;
  voices.reserve(bySpeakerAndPhrase.size());
  for (auto& [key, voice] : bySpeakerAndPhrase) voices.push_back(std::move(voice));
  return TrainDiscriminant(voices, kUsual.ldaDimension);
}

// The projection has already centred and whitened the embeddings, which leaves PLDA only psi.
Plda PldaOf(const Discriminant& discriminant) {
  const size_t dim = discriminant.variances.size();
  Zun::DoubleMatrix identity(dim, dim);
  AsMatrix(identity).setIdentity();
  return Plda::Create(std::vector<double>(dim), identity, discriminant.variances).value();
}

// Scores the planned trials of a group with models made from the discriminant. The recordings,
// embeddings and tests share one index, which is also what a trial's lists hold, so a take is
// prepared once and can serve in several trials.
TrialScores RunTrials(const Discriminant& discriminant, IVectorScoreAlgType scoring,
                      const Group& group) {
  Zun::EmbeddingScorer scorer({.iVectorScoreAlgType = scoring},
                              PldaOf(discriminant).Smoothed(kUsual.pldaSmoothCovariance));
  std::vector<Embedding> embeddings;
  std::vector<Zun::EmbeddingScorer::Test> tests;
  for (const Embedding& output : group.outputs) {
    Embedding& embedding = embeddings.emplace_back(discriminant.projection.Rows());
    // The mean comes off before the projection, as the discriminant requires.
    AsVector(embedding) =
        AsMatrix(discriminant.projection) * (AsVector(output) - AsVector(discriminant.mean));
    tests.push_back(scorer.PrepareTest(embedding).value());
  }

  TrialScores scores;
  for (const Trial& trial : PlanTrials(group.corpus)) {
    const auto count = static_cast<uint32_t>(trial.enrolment.size());
    Embedding model(discriminant.projection.Rows());
    // The model is the average of the enrolment takes: it starts at zero, and each of, say, four
    // takes adds a quarter. The scorer is told the count as well.
    for (const size_t take : trial.enrolment) AsVector(model) += AsVector(embeddings[take]) / count;
    const auto score = [&](size_t take) {
      return scorer.ScoreModel(tests[take], model, count).value();
    };
    for (const size_t take : trial.targets) scores.targets.push_back(score(take));
    for (const size_t take : trial.impostors) scores.impostors.push_back(score(take));
  }
  return scores;
}

Json::Value XvectorEntry(IVectorScoreAlgType scoring, const TrialScores& scores) {
  // The trials' models had only half of the speakers to learn from, and let about four times as
  // many impostors past a threshold as the full one does.
  constexpr size_t kOneImpostorIn = 30;
  // One impostor in 30 in the trials thus stands for about one in 120 with the full model.
  Json::Value entry = ThresholdConfig(Calibration(scores, kOneImpostorIn));
  // These are bare file names; the files themselves are stored under ivector/.
  entry["NnetModelName"] = kUsual.nnetModelPath;
  entry["MeanVectorName"] = kUsual.meanVectorPath;
  entry["LdaModelName"] = kUsual.ldaModelPath;
  entry["PldaModelName"] = kUsual.pldaModelPath;
  entry["FeatureExtractAlgType"] = kFrontEnd;
  entry["IVectorScoreAlgType"] = scoring;
  // The simulated NPU is only the processor, which may be busy or emulated.
  constexpr int kPatienceMs = 5000;
  for (const char* key : {"NpuTimeOut", "NpuLoadTimeOut"}) {
    // Appending builds a list of three equal waits, one for each service state.
    for (int serviceState = 0; serviceState < 3; ++serviceState) entry[key].append(kPatienceMs);
  }

  // For the r-vector scorer. A new user counts as one already enrolled when they would pass as that
  // one at the strictest sensibility; only the last two of the six places are read.
  constexpr int kEnrollChecks = 6;
  // This needs the thresholds from ThresholdConfig to be in the entry already.
  const Json::Value strictest = entry["EnrollModelThreshold"][0][0];
  for (int i = 0; i < kEnrollChecks; ++i) entry["EnrollCheckThreshold"].append(strictest);
  // The wake-up phrase's share of a fused score: without echo cancellation, and with it.
  for (const double share : {0.7, 0.5}) entry["AecTDScoreRation"].append(share);
  return entry;
}

}  // namespace

// The paths use the names under which AddEmbeddingModels stores its files: a name N with the
// directory models becomes models/ivector/N. Each call makes its own feature extractor, and
// settings not listed keep the library's defaults.
KaldiAlgorithmConfig EmbeddingPipelineConfig(const std::string& modelDir,
                                             IVectorScoreAlgType scoring) {
  const auto path = [&](const std::string& name) { return modelDir + "/" + ModelFile(name); };
  return {.modelDir = modelDir,
          .featureExtract = std::make_shared<Zun::KaldiFeatureExtractDecorator>(
              Zun::FeatureExtractFactory::CreateFeatureExtract(kFrontEnd), Zun::CmvnOptions(),
              Zun::VadOptions()),
          .transposeInput = true,
          .nnetModelPath = path(kUsual.nnetModelPath),
          .meanVectorPath = path(kUsual.meanVectorPath),
          .ldaModelPath = path(kUsual.ldaModelPath),
          .iVectorScoreAlgType = scoring,
          .pldaModelPath = path(kUsual.pldaModelPath)};
}

XvectorEntries AddEmbeddingModels(const Corpus& corpus, const TrainingOptions& options,
                                  ModelDirectory& models) {
  options.progress("xvector: network outputs of " + std::to_string(corpus.size()) + " recordings");
  // Each unit yields two outputs, its mean and its deviation over the frames, so 512 outputs need
  // 256 units.
  const auto units = static_cast<int32_t>(kUsual.nnetOutputVectorDim / 2);
  const Network network =
      MakeEmbeddingNetwork(kUsual.nnetInputFrameNum, kFeatureDim, units, kNetworkSeed);
  // Speakers are split, not recordings, so that in the trials below nobody is scored by a model
  // that learned from their voice.
  auto [first, second] = SplitSpeakers(corpus);
  const std::array halves = {RunNetwork(network, std::move(first)),
                             RunNetwork(network, std::move(second))};

  options.progress("xvector: mean, LDA and PLDA");
  const Discriminant discriminant = Train(halves);
  models.files[ModelFile(kUsual.nnetModelPath)] = Serialize(network);
  models.files[ModelFile(kUsual.meanVectorPath)] = KaldiFile(discriminant.mean);
  models.files[ModelFile(kUsual.ldaModelPath)] = KaldiFile(discriminant.projection);
  models.files[ModelFile(kUsual.pldaModelPath)] = KaldiFile(PldaOf(discriminant));
  models.files[ModelFile("README.md")] = kReadme;

  TrialScores plda;
  TrialScores cosine;
  // Half 0 trains and half 1 is scored, then the other way round. The scores of both rounds are
  // pooled, so one set of thresholds rests on both halves.
  for (const size_t half : {0, 1}) {
    options.progress("xvector: thresholds, trial " + std::to_string(half + 1) + " of 2");
    const Discriminant ofHalf = Train({&halves[half], 1});
    plda.Add(RunTrials(ofHalf, Zun::SCORE_ALG_PLDA, halves[1 - half]));
    cosine.Add(RunTrials(ofHalf, Zun::SCORE_ALG_COSINE, halves[1 - half]));
  }
  return {XvectorEntry(Zun::SCORE_ALG_PLDA, plda), XvectorEntry(Zun::SCORE_ALG_COSINE, cosine)};
}

void AddReplayNetwork(ModelDirectory& models, float bias, float gain) {
  constexpr char kName[] = "zun_replay.pb";
  // This goes into both the network and the settings, so that the two agree on the length of the
  // input.
  constexpr int32_t kFrames = 200;
  constexpr int32_t kSpectrogramDim = 1025;
  constexpr int32_t kOutputs = 2;
  models.files[ModelFile(kName)] =
      Serialize(MakeReplayNetwork(kFrames, kSpectrogramDim, bias, gain));

  Json::Value detector;
  detector["Enable"] = false;
  detector["Threshold"] = 0.5;
  // The file, its cache, the compute type, library type and init type, and the tensors' sizes.
  for (const Json::Value& setting :
       std::initializer_list<Json::Value>{kName, "", 0, 0, 0, kFrames, kOutputs}) {
    // The place in the list gives a setting its meaning: the file name is at 0, the frames at 5
    // and the outputs at 6.
    detector["NnetModelConfig"].append(setting);
  }
  models.config["EngineConfig"]["RecordingRecognition"] = detector;
}

}  // namespace Tonmerk::Sim
