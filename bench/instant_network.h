#pragma once

#include "device/npu/network.h"
#include "support/files.h"
#include "support/model_dir.h"

namespace Tonmerk::Testing {

// Gives the embedding scorers the MFCC front end and a network that answers at once, so that a
// benchmark times the library and not the simulated NPU.
inline void UseInstantNetwork(const ModelDir& models) {
  models.Override({{"ModelConfig.Xvector[0].FeatureExtractAlgType", "0"}});
  WriteFile(models.Path() + "ivector/zun_model_07.pb",
            Sim::Serialize(Sim::MakeInstantNetwork(200, 40, 512)));
}

}  // namespace Tonmerk::Testing
