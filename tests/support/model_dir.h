// A model directory for a test. Link zun_test_models, which has the build train one from the
// synthetic voices of support/voices.h.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/files.h"

namespace Tonmerk::Testing {

// Changes to the configuration file: a path into it, and the JSON text to put there. What leads to
// the place is created, and "null" reads as a key left out.
//
//   {{"EngineConfig.EnableGenderRecognition", "true"},
//    {"ModelConfig.Gmm[0].EnrollModelThreshold", "[[100, 100, 100]]"}}
using ConfigOverrides = std::vector<std::pair<std::string, std::string>>;

// A configuration that the model tool writes. Those that name no way of scoring use PLDA.
struct Scorer {
  explicit constexpr Scorer(const char* toolsName) : name(toolsName) {}
  const char* name;
};
inline constexpr Scorer kGmmScorer("gmm");
inline constexpr Scorer kXvectorPldaScorer("xvector_plda");
inline constexpr Scorer kXvectorCosineScorer("xvector_cosine");
inline constexpr Scorer kFusedScorer("fused");
inline constexpr Scorer kRvectorScorer("rvector");
inline constexpr Scorer kMultiSpeakerScorer("multi_speaker");

// A copy of the trained directory, which the test is free to change or damage. As it comes, it
// selects the GMM scorer with all optional features off. A speaker enrolled from three takes of a
// phrase then passes with other takes of it, and other speakers fail.
class ModelDir {
 public:
  explicit ModelDir(const ConfigOverrides& overrides = {});
  // The same with another scorer selected. The embedding scorers need zun_sim_device linked.
  explicit ModelDir(Scorer scorer, const ConfigOverrides& overrides = {});

  // Ends in a slash, as the library's internals expect.
  std::string Path() const { return dir_.Path() + "/"; }
  std::string ConfigPath() const { return dir_ / "zun_domainDict_03.dat"; }

  void Override(const ConfigOverrides& overrides) const;

 private:
  TempDir dir_;
};

}  // namespace Tonmerk::Testing
