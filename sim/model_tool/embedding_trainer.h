// Stand-ins for the models of the embedding scorers and the replay detector. They make every path
// of the library work; nothing here learns a network's weights.
#pragma once

#include <string>

#include <json/value.h>

#include "embedding/pipeline/kaldi_algorithm_config.h"
#include "model_tool/corpus.h"
#include "model_tool/model_directory.h"

namespace Tonmerk::Sim {

// The entry of "ModelConfig"."Xvector" for either way of scoring, with thresholds that fit it.
struct XvectorEntries {
  Json::Value plda;
  Json::Value cosine;
};

// Adds the network, the mean vector, the LDA matrix and the PLDA model.
XvectorEntries AddEmbeddingModels(const Corpus& corpus, const TrainingOptions& options,
                                  ModelDirectory& models);

// The pipeline that such an entry stands for, over the files as written to `modelDir`.
Zun::KaldiAlgorithmConfig EmbeddingPipelineConfig(const std::string& modelDir,
                                                  Zun::IVectorScoreAlgType scoring);

// Adds a replay detector, switched off, whose score for "live" is `bias` plus `gain` times the mean
// magnitude of the spectrogram. It passes what scores above 0.5.
void AddReplayNetwork(ModelDirectory& models, float bias = 1, float gain = 0);

}  // namespace Tonmerk::Sim
