#include "host/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <span>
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

// Why a file that is there could not be read or run.
std::string Suspicion(const std::filesystem::path& file) {
  const bool closed = faccessat(AT_FDCWD, file.c_str(), R_OK, AT_EACCESS) != 0 && errno == EACCES;
  return closed ? "the engine may not read it" : "is it damaged?";
}

// What is wrong with a file that the engine could not read, where it says that it found none:
// the engine takes a folder for a missing file.
std::string Unread(const std::filesystem::path& file, bool missing, const char* what = "model") {
  const std::string name = file.lexically_normal().string();
  if (is_directory(file)) return name + ": is a folder, not a " + what;
  return name + (missing ? std::string(": this ") + what + " is missing"
                         : " could not be read; " + Suspicion(file));
}

// Init does not wait for the background model or the network. Without them everybody is rejected.
// Answers the first of the models that `section` names, relative to `dir`; "" when it names none.
// `standIn`: a file of `folder` that the engine takes where the model named is missing.
std::string CheckLateModels(const Json::Value& config, const char* section, const char* key,
                            const std::filesystem::path& dir, const std::filesystem::path& folder,
                            const char* standIn = nullptr) {
  std::string first;
  for (const Json::Value& entry : config["ModelConfig"][section]) {
    if (entry[key].asString().empty()) continue;
    std::filesystem::path model = folder / entry[key].asString();
    if (!exists(dir / model) && standIn != nullptr && exists(dir / folder / standIn)) {
      model = folder / standIn;
    }
    if (!exists(dir / model)) {
      throw std::runtime_error((dir / model).string() + ": this model is missing" +
                               (standIn ? std::string(", and so is ") + standIn : ""));
    }
    if (is_directory(dir / model)) throw std::runtime_error(Unread(dir / model, false));
    if (first.empty()) first = model.string();
  }
  return first;
}

// The x-vector entry of the configuration that serves `phrase`.
const Json::Value& XvectorEntry(const Json::Value& config, const std::string& phrase) {
  const Json::Value& entries = config["ModelConfig"]["Xvector"];
  for (const char* text : {phrase.c_str(), "Default"}) {
    for (const Json::Value& entry : entries) {
      if (entry["Text"] == text) return entry;
    }
  }
  return entries[0];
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

// The network's file where the one that the configuration names is missing, as the engine takes it.
constexpr char kNetworkStandIn[] = "Ivector.dm";

// A switch of the configuration, which may also be written as a text.
bool Switch(const Json::Value& value) { return value == true || value == "true"; }

// Figures are texts, which read "N/A" until they have been measured.
std::optional<double> Figure(const Json::Value& figures, const std::string& key) {
  const Json::Value value = Parse(figures[key].asString());
  return value.isNumeric() ? std::optional(value.asDouble()) : std::nullopt;
}

// A count of the network's runs, which the x-vector's figures keep across verifications.
int Count(const Json::Value& figures, const char* key) {
  return static_cast<int>(Figure(figures[kXvectorNode], key).value_or(0.0));
}

// Whether a scorer's figures read as they do in a history that it never wrote: it has scored
// nothing since the last enrolment, which clears the history.
bool NeverScored(const Json::Value& node) {
  return !Figure(node, "EnrollModelScore") && !Figure(node, "LearnModelScore");
}

std::vector<Score> CollectScores(const Json::Value& details, const Json::Value& figures,
                                 bool gmmScored) {
  std::vector<Score> scores;
  const auto add = [&](const char* model, std::optional<double> value,
                       std::optional<double> threshold) {
    if (value && threshold) scores.push_back({model, *value, *threshold});
  };
  if (details["IsConfidenceScoreValid"].asBool()) {
    // Until something has been learned, this is the enrolled model's threshold.
    add("x-vector", details["ConfidenceScore"].asDouble(),
        Figure(figures[kXvectorNode], "LearnModelThreshold"));
  }
  if (gmmScored) {
    const Json::Value& gmm = figures[kGmmNode];
    add("gmm", Figure(gmm, "EnrollModelScore"), Figure(gmm, "EnrollModelThreshold"));
    add("gmm/learned", Figure(gmm, "LearnModelScore"), Figure(gmm, "LearnModelThreshold"));
  }
  return scores;
}

// Lines of the engine's log, by the tag of the part of the engine that writes them, that say that a
// verification got no score, or why.
struct LogText {
  const char* tag;
  const char* text;
};
// With the models in the trusted application, the client names the GMM's record that the
// application could not score with.
constexpr LogText kGmmUnscoredInTa = {"ZUN CA", "GMM score of "};
constexpr LogText kGmmGotNoScore[] = {{"ZUN GhmmAlgorithm", "Verify check params failed"},
                                      {"ZUN GhmmAlgorithm", "Load world model error"},
                                      {"ZUN GhmmAlgorithm", "Feature extract error"},
                                      {"ZUN GhmmAlgorithm", "Ghmm get top distribs failed"},
                                      kGmmUnscoredInTa};
constexpr LogText kXvectorGotNoScore[] = {{"ZUN IvectorImplement", "Computer ivector failed"}};
// The r-vector scorer's, where it decided nothing.
constexpr LogText kRvectorDecidedNothing[] = {
    {"ZUN RvectorAlgComponent", "can not find highest score user"},
    {"ZUN RvectorAlgComponent", "verify preprocess failed"},
    {"ZUN RvectorAlgComponent", "fail to update alg info"},
    {"ZUN RvectorAlgComponent", "fail to find verify pcm"},
    {"ZUN RvectorAlgComponent", "threshold is invalid"}};
constexpr LogText kNetworkFailed[] = {{"NpuNnetComputer", "npu load failed"},
                                      {"NpuNnetComputer", "npu run failed"}};
constexpr LogText kNoFeatures[] = {
    {"ZUN IvectorAlgorithm", "Input buffer out of size"},
    {"ZUN IvectorAlgorithm", "Nnet pre process input feature invalid"},
    {"FeatureExtract", "BuffLen is 0"},
    {"ZUN GhmmAlgorithm", "Feature extract error"}};
constexpr LogText kUbmUnread[] = {{"ZUN GhmmAlgorithm", "Load world model error"},
                                  {"ZUN GhmmAlgorithm", "load world model error"}};
// For each user of the list whom it could not score.
constexpr LogText kRvectorUserUnscored = {"ZUN RvectorAlgComponent", "invalid score"};
constexpr LogText kRvectorScoredSome[] = {{"ZUN RvectorAlgComponent", "extract feature failed"},
                                          kRvectorUserUnscored};
constexpr LogText kNobodyScored[] = {{"ZUN RvectorMSAlgComponent", "no models, verify failed"}};
// It had speakers, and scored none of them.
constexpr LogText kNoneScored = {"ZUN RvectorMSAlgComponent", "no scores, verify failed"};
constexpr LogText kNoRoom[] = {{"ZUN RvectorMSAlgComponent", "model id num is exceed"}};
// The engine's rule for a file name, and the multi-speaker scorer's for UTF-8.
constexpr LogText kIdRefused[] = {{"ZUN ZunEngine", "user id is invalid"},
                                  {"ZUN RvectorMSAlgComponent", "speaker id is invalid"}};
// Both: the id is neither in the multi-speaker scorer's file nor among the speakers it loaded.
constexpr LogText kNotInFile[] = {{"ZUN ZunModelsMgr", "model id not exist in file"}};
constexpr LogText kNotLoaded[] = {{"ZUN ZunModelsMgr", "model id not exist in mem"}};
constexpr LogText kNoLearner[] = {{"ZUN ZunEngine", "learner is null"}};
constexpr LogText kNoConfiguration[] = {{"ZUN ZunEngine", "Engine config is null"}};
// The list of the users of the r-vector scorer, and of the multi-speaker scorer's.
constexpr char kUsersFile[] = "zun/zun_models_info.json";
constexpr LogText kUsersUnopened[] = {{"ZUN ZunModelsInfoMgr", "Open file failed"},
                                      {"ZUN ZunJsonFilesMgr", "Open file failed"}};
// The engine does not start on it, as it would forget the users that the list names.
constexpr LogText kUsersUnparsed[] = {{"ZUN ZunModelsInfoMgr", "Parse file failed"},
                                      {"ZUN ZunJsonFilesMgr", "Parse file failed"}};
// The configuration files that the engine looks for, in its order.
constexpr const char* kConfigFileNames[] = {kConfigFileName, "zun_domainDict_02.dat",
                                            "lib_9_0_ZUN.ini", "libZUN.ini"};
// Where an enrolled model could not be read, the line names it after this.
constexpr LogText kModelUnread = {"ZUN IvectorModel", "model name: "};
constexpr char kModelMissing[] = "cannot be opened";
// The r-vector scorer's best score and threshold, where it rejects.
constexpr LogText kRvectorBelowThreshold = {"ZUN RvectorAlgComponent", "max score("};

// The lines of the x-vector's set-up that name a scoring model that it could not read, with the key
// of the configuration that names it.
struct ScoringModel {
  LogText line;
  const char* key;
};
constexpr ScoringModel kScoringModels[] = {
    {{"ZUN IvectorAlgorithm", "Mean vector file is"}, "MeanVectorName"},
    {{"ZUN IvectorAlgorithm", "Lda model file is"}, "LdaModelName"},
    {{"ZUN IvectorAlgorithm", "Plda model file is"}, "PldaModelName"},
    // With the models in the trusted application, the client reads the PLDA model to send it.
    {{"ZUN IvectorImplement", "Plda model file is"}, "PldaModelName"}};

// The leaves' lines at Init: each tries to load its enrolled model, and the base that they share
// says when it could not, which leaves that leaf nobody to score against.
constexpr LogText kGmmLeaf = {"ZUN GhmmAlgLeaf", ""};
constexpr LogText kXvectorLeaf = {"ZUN IvectorAlgLeaf", ""};
constexpr LogText kNoEnrolledModel = {"ZUN IAlgLeaf", "load enroll model failed"};

bool Says(const std::string& line, const LogText& text) {
  return line.find(std::string("/") + text.tag + ": ") != std::string::npos &&
         line.find(text.text) != std::string::npos;
}

// The text that follows `text` on its line, up to the next ", ".
std::string After(const std::string& line, const LogText& text) {
  const size_t start = line.find(text.text) + std::strlen(text.text);
  return line.substr(start, line.find(", ", start) - start);
}

// The engine lists a speaker whom it could not score with the lowest float, or with its mark for a
// model that could not be scored.
bool IsScore(const Json::Value& score) {
  constexpr double kNoScore = -65535.0;
  if (!score.isNumeric()) return false;
  const double value = score.asDouble();
  return std::isfinite(value) && value != kNoScore && value != std::numeric_limits<float>::lowest();
}

// `unscored`: the users whom the engine lists without a score.
Verdict PickBestUser(const Json::Value& users, double threshold,
                     std::vector<std::string>& unscored) {
  Verdict verdict;
  for (const std::string& user : users.getMemberNames()) {
    const Json::Value& score = users[user]["Score"];
    if (!IsScore(score)) {
      unscored.push_back(user);
      continue;
    }
    verdict.scores.push_back({user, score.asDouble(), threshold});
  }
  std::ranges::sort(verdict.scores, std::greater(), &Score::value);
  verdict.accepted = !verdict.scores.empty() && verdict.scores.front().value > threshold;
  if (verdict.accepted) verdict.user = verdict.scores.front().model;
  return verdict;
}

}  // namespace

// What the engine said of a request, besides its reply.
struct Host::Said {
  std::string log;
  bool networkFailed = false;  // The x-vector's figures count the network's failed runs.
  // Whether the log holds one of the lines.
  bool Has(std::span<const LogText> lines) const { return !Line(lines).empty(); }
  // The first line that says one of them; "" for none.
  std::string Line(std::span<const LogText> lines) const {
    std::istringstream stream(log);
    for (std::string line; std::getline(stream, line);) {
      if (std::ranges::any_of(lines, [&](const LogText& text) { return Says(line, text); })) {
        return line;
      }
    }
    return "";
  }
  // The first model file that the engine could not read, as it names it; "" for none.
  std::string UnreadModel() const {
    const std::string line = Line({&kModelUnread, 1});
    return line.empty()
               ? ""
               : Unread(After(line, kModelUnread), line.find(kModelMissing) != std::string::npos);
  }
};

std::string Host::LogSince(size_t mark) const {
  return settings_.log ? settings_.log->Since(mark) : "";
}

Host::Host(Settings settings)
    : settings_(std::move(settings)),
      replies_(std::make_shared<MessageQueue>(kReplyCapacity)),
      engine_(replies_, kEngineId, 0) {
  // Under this handle, the engine's destructor releases the key store.
  if (settings_.keyStore) {
    KeyStoreUtils::CreateInstance(reinterpret_cast<uintptr_t>(&engine_), settings_.keyStore);
  }
  const size_t mark = settings_.log ? settings_.log->Size() : 0;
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
  const Json::Value config = Parse(std::ifstream(settings_.modelDir + "/" + kConfigFileName));
  if (initialised != ERROR_CODE_SUCCESS) {
    const std::string cause = InitFailure(Said{LogSince(mark)}, config);
    if (!cause.empty()) throw std::runtime_error(cause);
  }
  Check(initialised, settings_.modelDir + ": the configuration or a model is missing or damaged");

  scorer_ = IdentifyScorer(engine_, config, settings_.phrase);
  inTa_ = Switch(config["EngineConfig"]["AlgModelInSafeZone"]);
  NoteLeavesWithoutAModel(LogSince(mark));
  // The multi-speaker scorer starts without a user whose model it cannot read.
  unreadModel_ = Said{LogSince(mark)}.UnreadModel();
  if (scorer_ == Scorer::kGmm || scorer_ == Scorer::kFused) {
    ubm_ = CheckLateModels(config, "Gmm", "UbmModelName", settings_.modelDir, "");
  }
  if (scorer_ != Scorer::kGmm) {
    network_ = CheckLateModels(config, "Xvector", "NnetModelName", settings_.modelDir, "ivector",
                               kNetworkStandIn);
  }
  // A configuration that this host cannot read may learn all the same.
  if (scorer_ == Scorer::kMultiSpeaker) {
    noLearning_ = "the multi-speaker scorer does not learn";
  } else if (!config.isNull() && !Switch(config["EngineConfig"]["EnableAutoLearn"])) {
    noLearning_ =
        "this configuration does not learn: \"EnableAutoLearn\" is off in " +
        (std::filesystem::path(settings_.modelDir) / kConfigFileName).lexically_normal().string();
  }
  const Json::Value& engineConfig = config["EngineConfig"];
  const auto number = [&](const char* key) {
    return engineConfig[key].isNumeric() ? engineConfig[key].asFloat() : 0.0F;
  };
  const Json::Value& inTurn = engineConfig["EnableGmmVerifyResult"];
  secondOpinion_ = {.always = !inTurn.isNull() && !Switch(inTurn),
                    .snr = number("AlgSwSnrThreshold"),
                    .energy = number("AlgSwEnergyThreshold"),
                    .strategy = static_cast<int>(number("AlgSwStrategy"))};
  if (scorer_ == Scorer::kRvector) {
    AnnouncePhrase(config);
  } else {
    engine_.SetParameter(Request("set_sensibility", settings_.sensibility));
  }
}

// The model file that the engine names in its log as one that it could not read, at Init or where
// it prepares a phrase; "" for none.
std::string Host::InitFailure(const Said& said, const Json::Value& config) const {
  if (std::string model = said.UnreadModel(); !model.empty()) return model;
  if (said.Has(kNoConfiguration)) {
    const std::filesystem::path dir = settings_.modelDir;
    for (const char* name : kConfigFileNames) {
      if (exists(dir / name)) return Unread(dir / name, false, "configuration");
    }
    return Unread(dir / kConfigFileName, true, "configuration");
  }
  const std::filesystem::path users = std::filesystem::path(settings_.dataDir) / kUsersFile;
  if (said.Has(kUsersUnopened)) return Unread(users, false, "list of users");
  if (said.Has(kUsersUnparsed)) {
    return Unread(users, false) + " Without this list, the engine recognises none of its users";
  }
  for (const auto& [line, key] : kScoringModels) {
    const std::string text = said.Line({&line, 1});
    if (text.empty()) continue;
    const std::string name = XvectorEntry(config, settings_.phrase)[key].asString();
    const bool missing = text.find("not existed") != std::string::npos;
    if (name.empty())
      return std::string("the ") + key + " model" +
             (missing ? " is missing" : " could not be read");
    return Unread(std::filesystem::path(settings_.modelDir) / "ivector" / name, missing);
  }
  return "";
}

void Host::NoteLeavesWithoutAModel(const std::string& log) {
  std::istringstream stream(log);
  bool* leaf = scorer_ == Scorer::kGmm ? &gmmUnenrolled_ : &xvectorUnenrolled_;
  for (std::string line; std::getline(stream, line);) {
    if (Says(line, kGmmLeaf)) leaf = &gmmUnenrolled_;
    if (Says(line, kXvectorLeaf)) leaf = &xvectorUnenrolled_;
    if (Says(line, kNoEnrolledModel)) *leaf = true;
  }
}

void Host::AnnouncePhrase(const Json::Value& config) {
  Json::Value request;
  request["EnrollNum"] = settings_.takes;
  request["WakeupPhrase"] = settings_.phrase;
  const size_t mark = settings_.log ? settings_.log->Size() : 0;
  const int32_t result = engine_.UpdateConfig(request.toStyledString());
  if (result == ERROR_CODE_SUCCESS) return;
  const std::string cause = InitFailure(Said{LogSince(mark)}, config);
  if (!cause.empty()) throw std::runtime_error(cause);
  Check(result, "the engine could not prepare the phrase " + settings_.phrase);
}

std::string Host::Enroll(const std::vector<Utterance>& takes, const std::string& name) {
  if (scorer_ == Scorer::kMultiSpeaker && name.empty()) {
    throw std::runtime_error("the multi-speaker scorer needs a name for the user (--user)");
  }
  for (size_t i = 0; i < takes.size(); ++i) {
    takes[i]->text = settings_.phrase;
    takes[i]->isEnd = i + 1 == takes.size();
    const size_t mark = settings_.log ? settings_.log->Size() : 0;
    engine_.Enroll({takes[i]});
    const int32_t result = NextReply().firstArg;
    if (result == ERROR_CODE_SUCCESS) continue;
    const std::string failure = "take " + std::to_string(i + 1) + " could not be enrolled";
    const std::string cause = KnownCause(Said{LogSince(mark)}, scorer_ == Scorer::kGmm,
                                         /*both=*/scorer_ == Scorer::kFused);
    if (!cause.empty()) throw std::runtime_error(failure + ": " += cause);
    Check(result, failure);
  }

  const size_t mark = settings_.log ? settings_.log->Size() : 0;
  engine_.CommitModel(name);
  const Message reply = NextReply();
  const Said said{LogSince(mark)};
  if (said.Has(kIdRefused)) {
    throw std::runtime_error(
        "the engine refuses the user id \"" + name +
        "\": an id is a plain file name in UTF-8 of at most 255 bytes, neither \".\" nor \"..\" "
        "and without \"/\", and where models are kept in the trusted application, of at most "
        "16 bytes");
  }
  if (reply.firstArg == ERROR_CODE_NOT_ENROLLED && !reply.text.empty()) {
    throw std::runtime_error("this voice is enrolled already, as user " + reply.text);
  }
  if (reply.firstArg == ERROR_CODE_USER_LIMIT || said.Has(kNoRoom)) {
    throw std::runtime_error("no room for another user");
  }
  if (reply.firstArg != ERROR_CODE_SUCCESS) CheckWritable(settings_.dataDir, true);
  Check(reply.firstArg, "the enrolment could not be stored");
  gmmUnenrolled_ = false;
  xvectorUnenrolled_ = false;
  return scorer_ == Scorer::kMultiSpeaker ? name : reply.text;
}

Verdict Host::Verify(const Utterance& utterance) {
  if (scorer_ == Scorer::kMultiSpeaker && !settings_.threshold) {
    throw std::runtime_error(
        "the multi-speaker scorer leaves the verdict to its host (--threshold)");
  }
  utterance->text = settings_.phrase;
  const Json::Value before = Figures(engine_);
  const size_t mark = settings_.log ? settings_.log->Size() : 0;
  engine_.StartVerification();
  engine_.WritePcm({utterance});
  const Message reply = NextReply();
  engine_.StopVerification();
  engine_.HandleWakeupResult();

  const bool accepted = reply.firstArg == 1;
  const Json::Value details = Parse(reply.text);
  if (details.isNull()) return {};  // It never reached the scorer, as when it is a replay.
  const Json::Value after = Figures(engine_);
  const Said said{LogSince(mark), Count(after, "NpuErrorTimes") > Count(before, "NpuErrorTimes")};

  if (scorer_ == Scorer::kMultiSpeaker) return MultiSpeakerVerdict(details, accepted, said);
  if (scorer_ == Scorer::kRvector) return RvectorVerdict(details, accepted, said);

  // The x-vector reports its score in the reply, and the fused scorer's acceptance may be the
  // GMM's alone.
  const bool xvectorOut = scorer_ != Scorer::kGmm && (scorer_ == Scorer::kFused || !accepted) &&
                          !details["IsConfidenceScoreValid"].asBool() &&
                          (xvectorUnenrolled_ || said.networkFailed ||
                           said.Has(kXvectorGotNoScore) || NeverScored(after[kXvectorNode]));
  // The GMM reports its score in its figures alone, and the fused scorer does not always ask it.
  const bool gmmAsked =
      scorer_ == Scorer::kGmm ||
      (scorer_ == Scorer::kFused && (xvectorOut || secondOpinion_.IsDue(*utterance, accepted)));
  // Its figures are then the last attempt's, which a scorer without a model leaves as they were.
  const bool gmmOut = gmmAsked && ((gmmUnenrolled_ && (scorer_ == Scorer::kFused || !accepted)) ||
                                   said.Has(kGmmGotNoScore) || NeverScored(after[kGmmNode]));
  Verdict verdict{.accepted = accepted,
                  .scores = CollectScores(details, after, gmmAsked && !gmmOut)};
  if (scorer_ == Scorer::kGmm       ? gmmOut
      : scorer_ == Scorer::kXvector ? xvectorOut
                                    : xvectorOut && gmmOut) {
    verdict.noScore =
        NoScore(Cause(said, scorer_ == Scorer::kGmm, /*both=*/scorer_ == Scorer::kFused));
  } else if (xvectorOut) {
    verdict.scorerOut = "the x-vector is out, and the GMM decided alone: " + Cause(said, false);
  } else if (gmmOut) {
    verdict.scorerOut = "the GMM is out, and the x-vector decided alone: " + Cause(said, true);
  }
  return verdict;
}

Verdict Host::MultiSpeakerVerdict(const Json::Value& details, bool accepted,
                                  const Said& said) const {
  // It accepts whatever it scored, and leaves the verdict to its host.
  std::vector<std::string> unscored;
  Verdict verdict = accepted ? PickBestUser(details, *settings_.threshold, unscored) : Verdict();
  // It leaves out a user whose model it could not read at Init, and lists without a score one
  // whose record the trusted application could not read.
  std::string unread = unreadModel_;
  for (const std::string& user : unscored) {
    unread += (unread.empty() ? "" : "; ") +
              (inTa_ ? "the trusted application could not read its record of speaker " + user
                     : "the engine could not score speaker " + user);
  }
  if (verdict.scores.empty()) {
    verdict.noScore = NoScore(unread.empty() ? Cause(said, false) : unread);
  } else if (!unread.empty()) {
    verdict.scorerOut = "a user was not scored: " + unread;
  }
  return verdict;
}

Verdict Host::RvectorVerdict(const Json::Value& details, bool accepted, const Said& said) const {
  // It reports no score, but logs where it found nobody to compare.
  if (!accepted && said.Has(kRvectorDecidedNothing))
    return {.noScore = NoScore(Cause(said, false))};
  // A rejection still names the user who was accepted last.
  Verdict verdict{accepted, accepted ? details["UserIdStr"].asString() : "", RvectorScores(said)};
  // It decided among the others, and names nobody it could not score.
  if (said.Has({&kRvectorUserUnscored, 1})) {
    verdict.scorerOut =
        std::string("a user was not scored: ") +
        (inTa_ ? "the trusted application gave no score for the enrolled model of one of the "
                 "users; is its record there damaged?"
               : "the engine could not score one of the users; --verbose shows its log");
  }
  return verdict;
}

// Its log gives the best user's score where it rejects, and nothing where it accepts.
std::vector<Score> Host::RvectorScores(const Said& said) {
  double best = 0.0;
  double threshold = 0.0;
  const std::string line = said.Line({&kRvectorBelowThreshold, 1});
  if (line.empty() ||
      std::sscanf(line.c_str() + line.find(kRvectorBelowThreshold.text),
                  "max score(%lf) is smaller than threshold(%lf)", &best, &threshold) != 2) {
    return {};
  }
  return {{"best user", best, threshold}};
}

// As the configuration guide describes it.
bool Host::SecondOpinion::IsDue(const Tonmerk::Zun::ZunPcmBuffer& utterance,
                                bool xvectorAccepted) const {
  if (always) return true;
  const bool loud = utterance.energy >= energy;
  const bool clear = utterance.snr >= snr;
  return !xvectorAccepted && (strategy == 0 ? loud && clear : loud || clear);
}

std::string Host::NoScore(const std::string& cause) const {
  constexpr const char* kNames[] = {"GMM", "x-vector", "fused", "r-vector", "multi-speaker"};
  return std::string("the ") + kNames[static_cast<int>(scorer_)] + " scorer got no score: " + cause;
}

// `gmm`: of the GMM's part in the fused scorer, else of the embedding's; `both`: of both parts.
// "" where the log names no cause.
std::string Host::KnownCause(const Said& said, bool gmm, bool both) const {
  if (said.Has(kNoFeatures)) {
    return "the engine found nothing to score in this recording (is it one level throughout?)";
  }
  if (const std::string line = said.Line({&kGmmUnscoredInTa, 1}); (gmm || both) && !line.empty()) {
    const size_t start = line.find(kGmmUnscoredInTa.text) + std::strlen(kGmmUnscoredInTa.text);
    const std::string record =
        std::filesystem::path(line.substr(start, line.rfind(" failed") - start))
            .lexically_normal()
            .string();
    return "the trusted application could not score with its record " + record +
           " of the GMM; is that record damaged?";
  }
  if ((gmm || both) && said.Has(kUbmUnread)) {
    return "the GMM's background model " + ubm_ + " could not be read; " +
           Suspicion(std::filesystem::path(settings_.modelDir) / ubm_);
  }
  if ((!gmm || both) && (said.networkFailed || said.Has(kNetworkFailed))) {
    return "the network " + network_ + " could not be run; " +
           Suspicion(std::filesystem::path(settings_.modelDir) / network_);
  }
  return "";
}

std::string Host::Cause(const Said& said, bool gmm, bool both) const {
  if (std::string cause = KnownCause(said, gmm, both); !cause.empty()) return cause;
  if (scorer_ == Scorer::kMultiSpeaker && inTa_ && said.Has({&kNoneScored, 1})) {
    return "the trusted application scored none of the speakers; are their records there damaged?";
  }
  // Otherwise a scorer that says nothing of a failure had nobody to score against.
  const bool failed = said.Has(kGmmGotNoScore) || said.Has(kXvectorGotNoScore) ||
                      said.Has(kRvectorScoredSome) ||
                      (scorer_ == Scorer::kMultiSpeaker && !said.Has(kNobodyScored));
  if (failed) return "--verbose shows the engine's log";
  // A leaf that loaded no enrolled model, where one is stored, could not read it.
  for (const auto& [out, folder] : {std::pair(gmmUnenrolled_ && (gmm || both), "ghmm"),
                                    std::pair(xvectorUnenrolled_ && (!gmm || both), "ivector")}) {
    const std::filesystem::path model =
        std::filesystem::path(settings_.dataDir) / "zun/enroll" / folder / "enroll_model.pb";
    if (out && exists(model)) return Unread(model, false);
  }
  const char* who = scorer_ != Scorer::kFused || both ? ""
                    : gmm                             ? " with the GMM"
                                                      : " with the x-vector";
  return settings_.dataDir + ": nobody is enrolled" + who;
}

bool Host::Learn(bool confident) {
  const size_t mark = settings_.log ? settings_.log->Size() : 0;
  engine_.AutoLearn(Request("set_is_high_pcm_confidence", confident));
  NextReply();
  return !Said{LogSince(mark)}.Has(kNoLearner);
}

void Host::Delete(const std::string& user) {
  // The other scorers would never reply.
  if (scorer_ != Scorer::kRvector && scorer_ != Scorer::kMultiSpeaker) {
    throw std::runtime_error("this scorer has no users: an enrolment replaces its one speaker");
  }
  Json::Value users;
  users.append(user);
  const size_t mark = settings_.log ? settings_.log->Size() : 0;
  engine_.DeleteUserInfo(Request("delete_user_info", users));
  const int32_t result = NextReply().firstArg;
  // The multi-speaker scorer answers 0 also for an id that it never knew, and says so in its log.
  const Said said{LogSince(mark)};
  if (result == ERROR_CODE_SUCCESS && said.Has(kNotInFile) && said.Has(kNotLoaded)) {
    throw std::runtime_error("user " + user + " is unknown: the engine found nothing to delete");
  }
  if (result != ERROR_CODE_SUCCESS) CheckWritable(settings_.dataDir, true);
  Check(result, "user " + user + " is unknown or could not be deleted");
}

}  // namespace Example
