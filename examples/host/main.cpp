// zun-host: the engine on a command line.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/aes_gcm_listener.h"
#include "host/engine_log.h"
#include "host/host.h"
#include "host/wav_file.h"

namespace Example {
namespace {

enum ExitCode { kSuccess = 0, kRejected = 1, kFailed = 2 };

constexpr int kMaxTakes = 5;

struct Options {
  Settings settings;
  std::string keyFile;
  bool verbose = false;
  std::vector<std::string> takes;
  std::string attempt;
  std::string user;
  bool learn = false;
  bool confident = false;
  bool sensibilityGiven = false;
  bool userGiven = false;  // To enroll, where it is optional.
};

// The options that only some scorers read.
void RefuseWhatTheScorerIgnores(Scorer scorer, const Options& options) {
  const bool multiSpeaker = scorer == Scorer::kMultiSpeaker;
  const bool severalUsers = multiSpeaker || scorer == Scorer::kRvector;
  const char* const refusal = !multiSpeaker && !options.user.empty()        ? "--user"
                              : !multiSpeaker && options.settings.threshold ? "--threshold"
                              : severalUsers && options.sensibilityGiven    ? "--sensibility"
                                                                            : nullptr;
  if (refusal == nullptr) return;
  constexpr const char* kNames[] = {"GMM", "x-vector", "fused", "r-vector", "multi-speaker"};
  throw std::runtime_error(std::string("the ") + kNames[static_cast<int>(scorer)] +
                           " scorer would ignore " + refusal +
                           ", which is for the scorers that --help names with it");
}

// The engine has a rule of its own for ids, and this one refuses only what a person cannot have
// meant, and what would break the lines that zun-host prints.
void CheckUserId(const std::string& id) {
  const bool control = std::ranges::any_of(
      id, [](char c) { return std::iscntrl(static_cast<unsigned char>(c)) != 0; });
  const char* const fault = id.empty() ? "is empty"
                            : control  ? "holds a tab, a newline or another control character"
                            : id.front() == ' ' || id.back() == ' ' ? "begins or ends with a space"
                                                                    : nullptr;
  if (fault != nullptr) throw std::runtime_error("the user id \"" + id + "\" " + fault);
}

void DeclareOptions(CLI::App& app, Options& options) {
  Settings& settings = options.settings;
  app.add_option("-m,--models", settings.modelDir,
                 "The background models, and the configuration that chooses the scorer")
      ->required()
      ->type_name("DIR");
  app.add_option("-d,--data", settings.dataDir, "Where enrolments are kept; created if need be")
      ->required()
      ->type_name("DIR");
  app.add_option("--phrase", settings.phrase, "The wake-up phrase")->capture_default_str();
  app.add_option("--key", options.keyFile, "32 random bytes, the key for \"EnablePcmEncrypt\"")
      ->type_name("FILE");
  app.add_flag("-v,--verbose", options.verbose, "Show the engine's log");
  app.require_subcommand(1)->fallthrough();
  app.footer(
      "The scorer is the one that DIR/zun_domainDict_03.dat selects. zun-model-tool writes a\n"
      "configuration for each into DIR/scorers/, with thresholds fitted to its models: copy one\n"
      "over that file to choose it. The GMM, x-vector and fused scorers keep one speaker, and\n"
      "an enrolment replaces the previous one with all that was learned of them. The\n"
      "multi-speaker scorer leaves its verdict to the host, and verify takes its threshold\n"
      "with --threshold: zun-model-tool fits one, the middle column of the\n"
      "\"EnrollModelThreshold\" of ModelConfig.Xvector in DIR/scorers/multi_speaker.json.\n\n"
      "Learning: the engine keeps a take offered with --learn only where it scores within the\n"
      "windows of the configuration's AutoLearnerConfig, and learns once it has kept enough of "
      "them.\n"
      "The GMM also tests what it learned on takes offered with --confident, and learns nothing\n"
      "until it holds \"PcmConfigNumForVerify\" of those. The multi-speaker scorer never "
      "learns.\n\n"
      "Exit status: 0 done or accepted, 1 rejected, 2 failed, also when the engine could not\n"
      "score the speech.");

  CLI::App& enroll = *app.add_subcommand(
      "enroll", "Enrol a voice; with a single-speaker scorer, in place of the previous speaker");
  enroll.add_option("takes", options.takes, "One to five WAV files of the phrase; three are usual")
      ->required()
      ->expected(1, kMaxTakes);
  enroll.add_option("--user", options.user, "Multi-speaker scorer: the user's name");

  CLI::App& verify =
      *app.add_subcommand("verify", "Say whether an enrolled voice spoke, and whose");
  verify.add_option("attempt", options.attempt, "A WAV file of the phrase")->required();
  verify.add_flag("--learn", options.learn,
                  "Offer it for learning, if \"EnableAutoLearn\" is on (see below)");
  verify
      .add_flag("--confident", options.confident, "Offer it as speech that is surely the owner's")
      ->needs("--learn");
  verify
      .add_option("--sensibility", settings.sensibility, "Single-speaker scorers: 1 is strictest")
      ->check(CLI::Range(1, 3))
      ->capture_default_str();
  verify.add_option("--threshold", settings.threshold,
                    "Multi-speaker scorer: the score to exceed (see below)");

  CLI::App& remove = *app.add_subcommand("delete", "Delete one of several users");
  remove.add_option("user", options.user, "The id that enroll printed")->required();
}

std::string Seconds(double seconds) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

void PrintOutcome(const char* outcome, const std::string& user) {
  std::printf("%s%s%s\n", outcome, user.empty() ? "" : " ", user.c_str());
}

ExitCode Enroll(Options options) {
  std::vector<Utterance> takes;
  for (size_t i = 0; i < options.takes.size(); ++i) {
    const std::string& path = options.takes[i];
    takes.push_back(ReadWav(path));
    if (const double speech = SpeechSeconds(*takes.back()); speech < kMinEnrolmentSpeechSeconds) {
      throw std::runtime_error(path + " (take " + std::to_string(i + 1) +
                               ") holds too little speech to enrol: " + Seconds(speech) +
                               " s, of " + Seconds(kMinEnrolmentSpeechSeconds) + " s needed");
    }
  }
  options.settings.takes = takes.size();
  if (options.userGiven) CheckUserId(options.user);
  Host host(options.settings);
  RefuseWhatTheScorerIgnores(host.GetScorer(), options);
  PrintOutcome("enrolled", host.Enroll(takes, options.user));
  return kSuccess;
}

// `warning`: what the user should know although the engine decided.
ExitCode Verify(const Options& options, std::string& warning) {
  const Utterance attempt = ReadWav(options.attempt);
  Host host(options.settings);
  RefuseWhatTheScorerIgnores(host.GetScorer(), options);
  if (options.learn && !host.NoLearning().empty()) {
    throw std::runtime_error("--learn would do nothing: " + host.NoLearning());
  }
  const Verdict verdict = host.Verify(attempt);
  if (!verdict.noScore.empty()) {
    throw std::runtime_error("no verdict: " + verdict.noScore);
  }
  PrintOutcome(verdict.accepted ? "accepted" : "rejected", verdict.user);
  for (const Score& score : verdict.scores) {
    std::printf("  %-16s score %7.2f  threshold %7.2f\n", score.model.c_str(), score.value,
                score.threshold);
  }
  warning = verdict.scorerOut;
  if (options.learn && !host.Learn(options.confident)) {
    if (!warning.empty()) warning += "\nzun-host: ";
    warning += "nothing was learned: the engine has no learner (--verbose shows why)";
  }
  return verdict.accepted ? kSuccess : kRejected;
}

ExitCode Delete(const Options& options) {
  CheckUserId(options.user);
  Host(options.settings).Delete(options.user);
  PrintOutcome("deleted", options.user);
  return kSuccess;
}

// Names the file that stands where a folder of the data directory should be.
void MakeDataDirectory(const std::filesystem::path& dir) {
  std::error_code error;
  if (std::filesystem::create_directories(dir, error) || !error) return;
  for (std::filesystem::path folder = dir; !folder.empty(); folder = folder.parent_path()) {
    if (exists(folder) && !is_directory(folder)) {
      throw std::runtime_error(dir.string() + ": cannot be made the data directory: " +
                               folder.string() + " is a file, not a folder");
    }
    if (folder == folder.parent_path()) break;
  }
  throw std::runtime_error(dir.string() +
                           ": cannot be made the data directory: " + error.message());
}

ExitCode Run(const std::string& command, Options options) {
  Settings& settings = options.settings;
  if (!std::filesystem::is_directory(settings.modelDir)) {
    throw std::runtime_error(settings.modelDir + ": no such directory");
  }
  MakeDataDirectory(settings.dataDir);
  if (!options.keyFile.empty()) {
    settings.keyStore = std::make_shared<AesGcmListener>(options.keyFile);
  }
  std::optional<EngineLog> log(std::in_place, options.verbose);
  settings.log = &*log;

  if (command == "enroll") return Enroll(options);
  if (command == "delete") return Delete(options);
  std::string warning;
  const ExitCode verdict = Verify(options, warning);
  log.reset();
  if (!warning.empty()) std::fprintf(stderr, "zun-host: %s\n", warning.c_str());
  return verdict;
}

}  // namespace
}  // namespace Example

int main(int argc, char** argv) {
  using namespace Example;

  CLI::App app("Enrols and verifies voices in WAV files (16 kHz, 16-bit, mono).", "zun-host");
  Options options;
  DeclareOptions(app, options);
  try {
    app.parse(argc, argv);
    options.sensibilityGiven = app.get_subcommand("verify")->count("--sensibility") > 0;
    options.userGiven = app.get_subcommand("enroll")->count("--user") > 0;
    return Run(app.get_subcommands().front()->get_name(), options);
  } catch (const CLI::Success& help) {
    return app.exit(help);
  } catch (const std::filesystem::filesystem_error& error) {
    // Its own text reads as the library's, not as this program's.
    std::fprintf(stderr, "zun-host: %s: %s\n", error.path1().c_str(),
                 error.code().message().c_str());
    return kFailed;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zun-host: %s\n", error.what());
    return kFailed;
  }
}
