// Trains what an engine expects to find in its model directory. Failures are thrown, as
// std::runtime_error with a line fit for the user.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <json/value.h>

#include "model_tool/corpus.h"

namespace Tonmerk::Sim {

inline constexpr char kConfigFileName[] = "zun_domainDict_03.dat";

struct TrainingOptions {
  int32_t mixtures = 256;  // Of the GMM scorer's background models.
  // gmm, xvector_plda, xvector_cosine, fused, rvector or multi_speaker.
  std::string scorer = "gmm";
  // Is told of each step, as a line of text.
  std::function<void(const std::string&)> progress = [](const std::string&) {};
};

// Each scorer's trainer adds its model files and its sections of the configuration.
struct ModelDirectory {
  std::map<std::string, std::string> files;  // From a path below the directory to contents.
  Json::Value config;

  // Creates `dir` if need be. Other files in it stay.
  void Write(const std::string& dir) const;
};

// The same corpus always gives the same models, those of every scorer. The configuration selects
// `options.scorer` for every wake-up text and leaves all optional features off. To change scorers
// without training again, copy the directory's scorers/NAME.json over its configuration file.
ModelDirectory TrainModelDirectory(const Corpus& corpus, const TrainingOptions& options);

}  // namespace Tonmerk::Sim
