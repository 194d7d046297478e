// zun-trial: the equal error rate of a configuration on recorded speech.
//
// It goes by verdicts, as a host does: the r-vector scorer reports no score, and the fused scorer
// has two. So it moves all thresholds up or down together, halving the range each time, until as
// many owners are rejected as impostors accepted.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/json.h>

#include "host/host.h"
#include "host/muted_log.h"
#include "host/wav_file.h"

namespace Example {
namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] = R"(usage: zun-trial MODEL-DIR SPEECH-DIR CONFIGURATION...

Prints "NAME EER 1.2 %" for each configuration NAME.json that zun-model-tool wrote for MODEL-DIR.

SPEECH-DIR holds SPEAKER/PHRASE_TAKE.wav. Each speaker enrols on takes 00 to 02 of each phrase that
has takes 00 to 09, and everybody's takes 05 to 09 of that phrase are verified against it.
)";

constexpr int kEnrolmentTakes = 3;
constexpr int kFirstVerifiedTake = 5;
constexpr int kTakes = 10;

// Each scorer has a scale of its own. Its thresholds move in steps of its "SecondChanceDelta", by
// at most this many.
constexpr double kMaxShift = 32.0;
constexpr int kHalvings = 16;

struct Attempt {
  Utterance utterance;
  bool isOwner = false;
  // What its verdicts have shown so far, which spares most attempts most of the rounds.
  double passesUpTo = -kMaxShift;
  double failsFrom = kMaxShift;
};

struct Trial {
  std::vector<Utterance> enrolment;
  std::vector<Attempt> attempts;
};

struct ErrorRates {
  double falseRejects = 0.0;
  double falseAccepts = 0.0;

  double Imbalance() const { return std::abs(falseRejects - falseAccepts); }
};

// For each phrase, the takes of each speaker.
std::map<std::string, std::vector<std::vector<Utterance>>> ReadSpeech(const fs::path& dir) {
  const auto ending = [](int take) { return "_0" + std::to_string(take) + ".wav"; };
  const std::string last = ending(kTakes - 1);
  std::map<std::string, std::vector<std::vector<Utterance>>> phrases;
  for (const fs::path& path : fs::recursive_directory_iterator(dir)) {
    const std::string name = path.filename();
    if (!name.ends_with(last)) continue;
    const std::string phrase = name.substr(0, name.size() - last.size());
    std::vector<Utterance>& takes = phrases[phrase].emplace_back();
    for (int take = 0; take < kTakes; ++take) {
      takes.push_back(ReadWav(path.parent_path() / (phrase + ending(take))));
    }
  }
  return phrases;
}

std::vector<Trial> PlanTrials(const fs::path& speechDir) {
  std::vector<Trial> trials;
  for (const auto& [phrase, speakers] : ReadSpeech(speechDir)) {
    if (speakers.size() < 2) continue;
    for (const std::vector<Utterance>& owner : speakers) {
      Trial& trial = trials.emplace_back();
      trial.enrolment.assign(owner.begin(), owner.begin() + kEnrolmentTakes);
      for (const std::vector<Utterance>& speaker : speakers) {
        for (int take = kFirstVerifiedTake; take < kTakes; ++take) {
          trial.attempts.push_back({speaker[take], &speaker == &owner});
        }
      }
    }
  }
  if (trials.empty()) {
    throw std::runtime_error(speechDir.string() + ": no two speakers have ten takes of a phrase");
  }
  return trials;
}

// One configuration under trial, in a temporary folder with a data directory for each enrolment.
class Experiment {
 public:
  Experiment(const fs::path& modelDir, const fs::path& configFile, std::vector<Trial> trials)
      : trials_(std::move(trials)) {
    std::ifstream file(configFile);
    if (!Json::parseFromStream(Json::CharReaderBuilder(), file, &config_, nullptr)) {
      throw std::runtime_error(configFile.string() + ": not a JSON file");
    }
    fs::copy(modelDir, folder_.path / "models", fs::copy_options::recursive);
  }

  double EqualErrorRate() {
    Configure(0.0);
    for (size_t i = 0; i < trials_.size(); ++i) Start(i).Enroll(trials_[i].enrolment, "owner");

    double lenient = -kMaxShift;
    double strict = kMaxShift;
    ErrorRates best{.falseRejects = 1.0};
    for (int round = 0; round < kHalvings; ++round) {
      const double shift = (lenient + strict) / 2;
      const ErrorRates rates = Measure(shift);
      if (rates.Imbalance() < best.Imbalance()) best = rates;
      (rates.falseRejects > rates.falseAccepts ? strict : lenient) = shift;
    }
    return (best.falseRejects + best.falseAccepts) / 2;
  }

 private:
  struct TempFolder {
    TempFolder() {
      std::string name = fs::temp_directory_path() / "zun-trial-XXXXXX";
      if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot create " + name);
      path = name;
    }
    ~TempFolder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
    fs::path path;
  };

  void Configure(double shift) {
    Json::Value config = config_;
    for (const char* scorer : {"Gmm", "Xvector"}) {
      for (Json::Value& entry : config["ModelConfig"][scorer]) {
        const double change = shift * entry.get("SecondChanceDelta", 1.0).asDouble();
        for (Json::Value& row : entry["EnrollModelThreshold"]) {
          for (Json::Value& threshold : row) threshold = threshold.asDouble() + change;
        }
      }
    }
    multiSpeakerThreshold_ =
        config["ModelConfig"]["Xvector"][0]["EnrollModelThreshold"][0][1].asDouble();
    if (!(std::ofstream(folder_.path / "models" / kConfigFileName) << config << std::flush)) {
      throw std::runtime_error("cannot write in " + folder_.path.string());
    }
  }

  Host Start(size_t trial) const {
    const fs::path dataDir = folder_.path / std::to_string(trial);
    fs::create_directory(dataDir);
    return Host({.modelDir = folder_.path / "models",
                 .dataDir = dataDir,
                 .takes = kEnrolmentTakes,
                 .threshold = multiSpeakerThreshold_});
  }

  void Decide(size_t trial, double shift) {
    const auto isOpen = [&](const Attempt& attempt) {
      return attempt.passesUpTo < shift && shift < attempt.failsFrom;
    };
    if (std::ranges::none_of(trials_[trial].attempts, isOpen)) return;
    Host host = Start(trial);
    for (Attempt& attempt : trials_[trial].attempts) {
      if (!isOpen(attempt)) continue;
      (host.Verify(attempt.utterance).accepted ? attempt.passesUpTo : attempt.failsFrom) = shift;
    }
  }

  ErrorRates Measure(double shift) {
    Configure(shift);
    struct {
      double attempts = 0.0;
      double errors = 0.0;
    } owners, impostors;
    for (size_t i = 0; i < trials_.size(); ++i) {
      Decide(i, shift);
      for (const Attempt& attempt : trials_[i].attempts) {
        auto& tally = attempt.isOwner ? owners : impostors;
        const bool accepted = shift <= attempt.passesUpTo;
        ++tally.attempts;
        if (accepted != attempt.isOwner) ++tally.errors;
      }
    }
    return {owners.errors / owners.attempts, impostors.errors / impostors.attempts};
  }

  const TempFolder folder_;
  std::vector<Trial> trials_;
  Json::Value config_;
  double multiSpeakerThreshold_ = 0.0;
};

}  // namespace
}  // namespace Example

int main(int argc, char** argv) {
  using namespace Example;

  if (argc < 4) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    const MutedLog muted;
    const std::vector<Trial> trials = PlanTrials(argv[2]);
    for (const fs::path& config : std::vector<fs::path>(argv + 3, argv + argc)) {
      const double rate = Experiment(argv[1], config, trials).EqualErrorRate();
      std::printf("%s EER %.1f %%\n", config.stem().c_str(), 100 * rate);
      std::fflush(stdout);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zun-trial: %s\n", error.what());
    return 1;
  }
  return 0;
}
