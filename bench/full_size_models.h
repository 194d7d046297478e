#pragma once

#include <string>

#include "model_tool/model_directory.h"
#include "support/background_corpus.h"
#include "support/files.h"

namespace Tonmerk::Testing {

// A model directory with 256 mixtures, as on a device, trained on first use. Ends in a slash.
inline std::string FullSizeModelDir() {
  static const struct Models {
    Models() { Sim::TrainModelDirectory(BackgroundCorpus(16, 2, 4), {}).Write(dir.Path()); }
    TempDir dir;
  } models;
  return models.dir / "";
}

}  // namespace Tonmerk::Testing
