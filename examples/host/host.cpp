#include "host/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <json/json.h>

namespace Example {
namespace {

using namespace Tonmerk;
using Speech::Utils::KeyStoreUtils;
using Speech::Utils::Message;
using Speech::Utils::MessageQueue;

constexpr int32_t kEngineId = 1;
constexpr uint32_t kReplyCapacity = 100;

// The members of "zun_maintenance_info" in which the single-speaker scorers report their scores.
constexpr char kGmmNode[] = "AlgType_0";
constexpr char kXvectorNode[] = "AlgType_1";

// Null for what is not JSON.
Json::Value Parse(std::istream&& stream) {
  Json::Value root;
  const bool parsed = Json::parseFromStream(Json::CharReaderBuilder(), stream, &root, nullptr);
  return parsed ? root : Json::Value();
}

Json::Value Parse(const std::string& text) { return Parse(std::istringstream(text)); }

std::string Request(const char* key, const Json::Value& value) {
  Json::Value request;
  request[key] = value;
  return request.toStyledString();
}

// Gives the phrase the first of the r-vector scorers' two places for phrases.
std::string TextDirMap(const std::string& phrase) {
  Json::Value entries;
  entries[0]["Text"] = phrase;
  entries[0]["Directory"] = "td1";
  return Request("WakeupPhraseDirMap", entries);
}

void Check(int32_t result, const std::string& failure) {
  if (result == ERROR_CODE_SUCCESS) return;
  throw std::runtime_error(failure + " (error " + std::to_string(result) +
                           "; --verbose shows the engine's log)");
}

Json::Value Figures(const Zun::IZunEngine& engine) {
  return Parse(engine.GetParameter("zun_maintenance_info"));
}

Scorer IdentifyScorer(const Zun::IZunEngine& engine, const Json::Value& config,
                      const std::string& phrase) {
  const std::string type = engine.GetParameter("alg_type");
  if (type == "Gmm") return Scorer::kGmm;
  if (type == "GmmXvectorComposite") return Scorer::kFused;
  if (type != "Xvector") return Scorer::kMultiSpeaker;

  // Two scorers go by that name. A device's host knows which it ships; this one looks it up.
  constexpr int kRvectorAlgType = 3;
  for (const Json::Value& entry : config["EngineConfig"]["AlgConfig"]) {
    if (entry["Text"] != phrase) continue;
    return entry["AlgType"] == kRvectorAlgType ? Scorer::kRvector : Scorer::kXvector;
  }
  return Scorer::kXvector;
}

// Init does not wait for the background model or the network. Without them everybody is rejected.
// Answers the first of the models that `section` names, relative to `dir`; "" when it names none.
std::string CheckLateModels(const Json::Value& config, const char* section, const char* key,
                            const std::filesystem::path& dir, const std::filesystem::path& folder) {
  std::string first;
  for (const Json::Value& entry : config["ModelConfig"][section]) {
    const std::filesystem::path model = folder / entry[key].asString();
    if (!exists(dir / model))
      throw std::runtime_error((dir / model).string() + ": this model is missing");
    if (first.empty()) first = model.string();
  }
  return first;
}

void CheckWritableFolder(const std::filesystem::path& folder) {
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) return;
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return;
  const char* cause = errno == EROFS               ? "is on a read-only file system"
                      : status.st_uid != geteuid() ? "belongs to another user"
                                                   : "is read-only";
  throw std::runtime_error(folder.string() + ": the engine cannot write here: this folder " +
                           cause);
}

// The engine fails without a word for the host on a data directory that it cannot write, so this
// names the cause. `all`: also each folder that the engine made below.
void CheckWritable(const std::filesystem::path& dir, bool all) {
  CheckWritableFolder(dir);
  CheckWritableFolder(dir / "zun");
  if (!all) return;
  std::error_code absent;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "zun", absent)) {
    if (entry.is_directory()) CheckWritableFolder(entry.path());
  }
}

// Figures are texts, which read "N/A" until they have been measured.
std::optional<double> Figure(const Json::Value& figures, const std::string& key) {
  const Json::Value value = Parse(figures[key].asString());
  return value.isNumeric() ? std::optional(value.asDouble()) : std::nullopt;
}

// A count of the network's runs, which the x-vector's figures keep across verifications.
int Count(const Json::Value& figures, const char* key) {
  return static_cast<int>(Figure(figures[kXvectorNode], key).value_or(0.0));
}

// `details` is the reply's text. The figures are those before and after the verification.
std::vector<Score> CollectScores(Scorer scorer, const Json::Value& details,
                                 const Json::Value& before, const Json::Value& after) {
  std::vector<Score> scores;
  const auto add = [&](const char* model, std::optional<double> value,
                       std::optional<double> threshold) {
    if (value && threshold) scores.push_back({model, *value, *threshold});
  };
  if (details["IsConfidenceScoreValid"].asBool()) {
    // Until something has been learned, this is the enrolled model's threshold.
    add("x-vector", details["ConfidenceScore"].asDouble(),
        Figure(after[kXvectorNode], "LearnModelThreshold"));
  }
  // Figures outlast their verification, and the fused scorer does not always consult the GMM.
  const Json::Value& gmm = after[kGmmNode];
  if (scorer == Scorer::kGmm || gmm != before[kGmmNode]) {
    add("gmm", Figure(gmm, "EnrollModelScore"), Figure(gmm, "EnrollModelThreshold"));
    add("gmm/learned", Figure(gmm, "LearnModelScore"), Figure(gmm, "LearnModelThreshold"));
  }
  return scores;
}

Verdict PickBestUser(const Json::Value& users, double threshold) {
  Verdict verdict;
  for (const std::string& user : users.getMemberNames()) {
    verdict.scores.push_back({user, users[user]["Score"].asDouble(), threshold});
  }
  std::ranges::sort(verdict.scores, std::greater(), &Score::value);
  verdict.accepted = !verdict.scores.empty() && verdict.scores.front().value > threshold;
  if (verdict.accepted) verdict.user = verdict.scores.front().model;
  return verdict;
}

}  // namespace

Host::Host(Settings settings)
    : settings_(std::move(settings)),
      replies_(std::make_shared<MessageQueue>(kReplyCapacity)),
      engine_(replies_, kEngineId, 0) {
  // Under this handle, the engine's destructor releases the key store.
  if (settings_.keyStore) {
    KeyStoreUtils::CreateInstance(reinterpret_cast<uintptr_t>(&engine_), settings_.keyStore);
  }
  const int32_t initialised = engine_.Init({.enrollNum = settings_.takes,
                                            .modelDir = settings_.modelDir,
                                            .dataDir = settings_.dataDir,
                                            .wakeupText = settings_.phrase,
                                            .textDirMap = TextDirMap(settings_.phrase)});
  // A data directory that is enrolled already serves verifications even where it cannot be
  // written, so its folders are looked at only when the engine would not start.
  if (initialised != ERROR_CODE_SUCCESS) CheckWritable(settings_.dataDir, false);
  // The engine is new, so that this can only be another process holding the folder.
  if (initialised == ERROR_CODE_WRONG_STATE) {
    throw std::runtime_error(settings_.dataDir + " is in use by another process");
  }
  Check(initialised, settings_.modelDir + ": the configuration or a model is missing or damaged");

  const Json::Value config = Parse(std::ifstream(settings_.modelDir + "/" + kConfigFileName));
  scorer_ = IdentifyScorer(engine_, config, settings_.phrase);
  if (scorer_ == Scorer::kGmm || scorer_ == Scorer::kFused) {
    ubm_ = CheckLateModels(config, "Gmm", "UbmModelName", settings_.modelDir, "");
  }
  if (scorer_ != Scorer::kGmm) {
    network_ = CheckLateModels(config, "Xvector", "NnetModelName", settings_.modelDir, "ivector");
  }
  const Json::Value& engineConfig = config["EngineConfig"];
  const auto number = [&](const char* key) {
    return engineConfig[key].isNumeric() ? engineConfig[key].asFloat() : 0.0F;
  };
  const Json::Value& inTurn = engineConfig["EnableGmmVerifyResult"];
  secondOpinion_ = {.always = !inTurn.isNull() && inTurn != true && inTurn != "true",
                    .snr = number("AlgSwSnrThreshold"),
                    .energy = number("AlgSwEnergyThreshold"),
                    .strategy = static_cast<int>(number("AlgSwStrategy"))};
  if (scorer_ == Scorer::kRvector) {
    AnnouncePhrase();
  } else {
    engine_.SetParameter(Request("set_sensibility", settings_.sensibility));
  }
}

void Host::AnnouncePhrase() {
  Json::Value request;
  request["EnrollNum"] = settings_.takes;
  request["WakeupPhrase"] = settings_.phrase;
  Check(engine_.UpdateConfig(request.toStyledString()), "the engine does not answer");
}

std::string Host::Enroll(const std::vector<Utterance>& takes, const std::string& name) {
  if (scorer_ == Scorer::kMultiSpeaker && name.empty()) {
    throw std::runtime_error("the multi-speaker scorer needs a name for the user (--user)");
  }
  for (size_t i = 0; i < takes.size(); ++i) {
    takes[i]->text = settings_.phrase;
    takes[i]->isEnd = i + 1 == takes.size();
    engine_.Enroll({takes[i]});
    Check(NextReply().firstArg, "take " + std::to_string(i + 1) + " could not be enrolled");
  }

  engine_.CommitModel(name);
  const Message reply = NextReply();
  if (reply.firstArg == ERROR_CODE_NOT_ENROLLED && !reply.text.empty()) {
    throw std::runtime_error("this voice is enrolled already, as user " + reply.text);
  }
  if (reply.firstArg == ERROR_CODE_USER_LIMIT) throw std::runtime_error("no room for another user");
  if (reply.firstArg != ERROR_CODE_SUCCESS) CheckWritable(settings_.dataDir, true);
  Check(reply.firstArg, "the enrolment could not be stored");
  return scorer_ == Scorer::kMultiSpeaker ? name : reply.text;
}

Verdict Host::Verify(const Utterance& utterance) {
  if (scorer_ == Scorer::kMultiSpeaker && !settings_.threshold) {
    throw std::runtime_error(
        "the multi-speaker scorer leaves the verdict to its host (--threshold)");
  }
  utterance->text = settings_.phrase;
  const Json::Value before = Figures(engine_);
  engine_.StartVerification();
  engine_.WritePcm({utterance});
  const Message reply = NextReply();
  engine_.StopVerification();
  engine_.HandleWakeupResult();

  const bool accepted = reply.firstArg == 1;
  const Json::Value details = Parse(reply.text);
  if (details.isNull()) return {};  // It never reached the scorer, as when it is a replay.
  const Json::Value after = Figures(engine_);
  const bool networkFailed = Count(after, "NpuErrorTimes") > Count(before, "NpuErrorTimes");

  if (scorer_ == Scorer::kMultiSpeaker) {
    // Here "accepted" means no more than "scored".
    Verdict verdict = accepted ? PickBestUser(details, *settings_.threshold) : Verdict();
    if (verdict.scores.empty()) verdict.noScore = WhyNoScore(networkFailed);
    return verdict;
  }
  if (scorer_ == Scorer::kRvector) {
    // It reports no score: what shows is a network that failed, or nobody to score against.
    if (networkFailed || (!accepted && !IsEnrolled()))
      return {.noScore = WhyNoScore(networkFailed)};
    // A rejection still names the user who was accepted last.
    return {accepted, accepted ? details["UserIdStr"].asString() : ""};
  }

  Verdict verdict{.accepted = accepted, .scores = CollectScores(scorer_, details, before, after)};
  const bool xvectorScored = details["IsConfidenceScoreValid"].asBool();
  // The GMM reports its score in its figures alone, which stay as they were when it scores
  // nothing. A recording verified twice in a row leaves them so too, which no microphone does.
  const bool gmmScored = after[kGmmNode] != before[kGmmNode];
  const bool scored = accepted || (scorer_ != Scorer::kXvector && gmmScored) ||
                      (scorer_ != Scorer::kGmm && xvectorScored);
  if (!scored) {
    verdict.noScore = WhyNoScore(networkFailed);
  } else if (scorer_ == Scorer::kFused && !xvectorScored) {
    verdict.scorerOut = "the x-vector is out, and the GMM decided alone: " + NetworkCause();
  } else if (scorer_ == Scorer::kFused && !gmmScored &&
             secondOpinion_.IsDue(*utterance, accepted)) {
    verdict.scorerOut = "the GMM is out, and the x-vector decided alone: " + UbmCause();
  }
  return verdict;
}

// As the configuration guide describes it.
bool Host::SecondOpinion::IsDue(const Tonmerk::Zun::ZunPcmBuffer& utterance,
                                bool xvectorAccepted) const {
  if (always) return true;
  const bool loud = utterance.energy >= energy;
  const bool clear = utterance.snr >= snr;
  return !xvectorAccepted && (strategy == 0 ? loud && clear : loud || clear);
}

std::string Host::WhyNoScore(bool networkFailed) const {
  constexpr const char* kNames[] = {"GMM", "x-vector", "fused", "r-vector", "multi-speaker"};
  std::string cause = "--verbose shows the engine's log";
  if (networkFailed) {
    cause = NetworkCause();
  } else if (!IsEnrolled()) {
    cause = settings_.dataDir + ": nobody is enrolled";
  } else if (!ubm_.empty()) {
    cause = UbmCause();
  }
  return std::string("the ") + kNames[static_cast<int>(scorer_)] + " scorer got no score: " + cause;
}

std::string Host::NetworkCause() const {
  return "the network " + network_ + " could not be run; is it damaged?";
}

std::string Host::UbmCause() const {
  return "is the GMM's background model " + ubm_ +
         " damaged? (Or was this recording verified last? That too leaves the GMM's figures.)";
}

// As the data directory keeps enrolments: the users' folders hold those of several users.
bool Host::IsEnrolled() const {
  const std::filesystem::path models = std::filesystem::path(settings_.dataDir) / "zun/enroll";
  if (scorer_ == Scorer::kRvector || scorer_ == Scorer::kMultiSpeaker) {
    std::error_code absent;
    return !std::filesystem::is_empty(models / "ivector", absent) && !absent;
  }
  return exists(models / "ghmm/enroll_model.pb") || exists(models / "ivector/enroll_model.pb");
}

void Host::Learn(bool confident) {
  engine_.AutoLearn(Request("set_is_high_pcm_confidence", confident));
  NextReply();
}

void Host::Delete(const std::string& user) {
  // The other scorers would never reply.
  if (scorer_ != Scorer::kRvector && scorer_ != Scorer::kMultiSpeaker) {
    throw std::runtime_error("this scorer has no users: an enrolment replaces its one speaker");
  }
  Json::Value users;
  users.append(user);
  engine_.DeleteUserInfo(Request("delete_user_info", users));
  Check(NextReply().firstArg, "user " + user + " is unknown or could not be deleted");
}

}  // namespace Example
