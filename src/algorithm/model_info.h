#pragma once

#include <optional>
#include <string>

#include "algorithm/i_model.h"
#include "algorithm/verification_info.h"

namespace Tonmerk::Zun {

// The models of one kind, enrolled or learned, and how the last utterance fared against them.
struct ModelInfo {
  ModelList models;
  std::optional<VerificationInfo> verificationInfo;  // Empty when none of them gave a score.
};

// Where a leaf's models are. A leaf leaves empty what it has no use for.
struct ModelPathInfo {
  std::string enrollModelDir;
  std::string learnModelDir;
  std::string cacheModelDir;
  std::string highAlgModelDir;
  std::string highAsrModelDir;
};

}  // namespace Tonmerk::Zun
