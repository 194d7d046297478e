#pragma once

#include "model_tool/corpus.h"
#include "model_tool/model_directory.h"
#include "model_tool/trials.h"
#include "numerics/gmm_info.h"

namespace Tonmerk::Sim {

// Adds the universal, male and female background models, and the "Gmm" section that names them.
void AddGmmModels(const Corpus& corpus, const TrainingOptions& options, ModelDirectory& models);

// The trials of `corpus`, enrolled and scored over `ubm` as the GMM scorer does it.
TrialScores RunGmmTrials(const Zun::GmmInfo& ubm, const Corpus& corpus);

}  // namespace Tonmerk::Sim
