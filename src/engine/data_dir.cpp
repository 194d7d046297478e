#include "engine/data_dir.h"

#include <algorithm>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/tee/i_zun_ca.h"
#include "backend/tee/ta_read_back.h"
#include "config/constants.h"
#include "embedding/xvector/staged_enrollment.h"
#include "engine/engine_log.h"
#include "utils/file_util.h"
#include "utils/input_file.h"
#include "utils/replace_file.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;
using Speech::Utils::FileUtil;

// In order of preference.
constexpr const char* kLegacyModels[] = {"/originalmodel/one.dat", "/one.dat"};

constexpr char kSpeakerChangeMark[] = "speaker_change";
// "TYPE ta" or "TYPE files", TYPE being the AlgType.
constexpr char kEnrolmentRecord[] = "enrolment";
constexpr char kInTa[] = "ta";
constexpr char kInFiles[] = "files";

bool HasGmm(AlgType type) { return type == ALG_TYPE_GMM || type == ALG_TYPE_GMM_XVECTOR; }
bool HasXvector(AlgType type) { return type == ALG_TYPE_XVECTOR || type == ALG_TYPE_GMM_XVECTOR; }
bool IsOneSpeakerScorer(int32_t type) {
  return type >= ALG_TYPE_GMM && type <= ALG_TYPE_GMM_XVECTOR;
}

// The enrolled models that the one-speaker scorers share, each under one name.
struct Kind {
  const char* name;
  bool (*kept)(AlgType);
  const char* dir;    // In the data directory.
  const char* taDir;  // In the trusted application.
};
constexpr Kind kGmm = {"gmm", HasGmm, GHMM_ENROLL_MODEL_DIR, SEC_GHMM_ENROLL_DIR};
constexpr Kind kXvector = {"xvector", HasXvector, IVECTOR_ENROLL_MODEL_DIR, SEC_IV_ENROLL_DIR};
constexpr const Kind* kKinds[] = {&kGmm, &kXvector};

// FNV-1a, which stays the same from one build to the next. A digest tells two models apart and
// keeps nothing of the voice.
class Fingerprint {
 public:
  void Add(std::string_view bytes) {
    for (const char byte : bytes) hash_ = (hash_ ^ static_cast<uint8_t>(byte)) * kPrime;
  }
  template <typename T>
  void Add(const std::vector<T>& values) {
    Add({reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)});
  }
  std::string Text() const { return std::to_string(hash_); }

 private:
  static constexpr uint64_t kPrime = 1099511628211ULL;
  uint64_t hash_ = 14695981039346656037ULL;
};

// A fingerprint of a model, or an empty one (std::in_place) where none is held. Nothing when it
// could not be read: the model may then be there or not.
using PrintReading = std::optional<std::optional<std::string>>;

// Of the model of `kind` in place: of the file, or of what the trusted application hands back.
PrintReading FingerprintOf(const std::string& dataDir, const Kind& kind, bool inTa) {
  Fingerprint print;
  if (!inTa) {
    Speech::Utils::FileReading model =
        Speech::Utils::ReadFileIfAny(dataDir + kind.dir + ENROLL_MODEL_NAME);
    if (!model || !*model) return model;
    print.Add(**model);
    return print.Text();
  }
  IZunCa* const zunCa = ZunCaFactory::GetZunCa();
  if (zunCa == nullptr) return std::nullopt;
  const std::string name = std::string(kind.taDir) + ENROLL_MODEL_NAME;
  if (&kind == &kGmm) {
    const TaReading<GmmInfo> gmm = ReadGmm(*zunCa, name, MODEL_TYPE_ENROLL);
    // The application refuses to read a GMM that it does not hold, so only its answer that it
    // holds none tells the two apart.
    if (!gmm || !*gmm) {
      const TaReading<bool> held = ReadGmmPresence(*zunCa, name, ALG_TYPE_GMM, MODEL_TYPE_ENROLL);
      return held && !*held ? PrintReading(std::in_place) : std::nullopt;
    }
    print.Add(std::vector<int32_t>{(*gmm)->numMixtures, (*gmm)->dim});
    print.Add((*gmm)->weights);
    print.Add((*gmm)->means);
    print.Add((*gmm)->variances);
    return print.Text();
  }
  const TaReading<std::vector<float>> xvector =
      ReadXvector(*zunCa, name, XvectorLoadEntry::kMaxDim);
  if (!xvector) return std::nullopt;
  if (!*xvector) return PrintReading(std::in_place);
  print.Add(**xvector);
  return print.Text();
}

// The fingerprint that the mark of a change of speaker keeps for `kind`, if any.
std::optional<std::string> PrintIn(const std::string& mark, const Kind& kind) {
  std::istringstream lines(mark);
  std::string enrolment;
  std::getline(lines, enrolment);
  for (std::string name, print; lines >> name >> print;) {
    if (name == kind.name) return print;
  }
  return std::nullopt;
}

std::string ToText(const DataDir::Enrolment& enrolment) {
  return std::to_string(enrolment.scorer) + " " + (enrolment.inTa ? kInTa : kInFiles) + "\n";
}

std::optional<DataDir::Enrolment> FromText(const std::string& text) {
  std::istringstream in(text);
  int32_t scorer = ALG_TYPE_INVALID;
  std::string place;
  in >> scorer >> place;
  if (!IsOneSpeakerScorer(scorer) || (place != kInTa && place != kInFiles)) return std::nullopt;
  return DataDir::Enrolment{.scorer = static_cast<AlgType>(scorer), .inTa = place == kInTa};
}

}  // namespace

DataDir::DataDir(std::string path)
    : path_(std::move(path)),
      speakerChange_(path_ + ZUN_DIR + ENROLL_DIR + kSpeakerChangeMark),
      enrolment_(path_ + ZUN_DIR + ENROLL_DIR + kEnrolmentRecord) {}

bool DataDir::MakeZunDirs() const {
  const std::string root = path_ + ZUN_DIR;
  if (!FileUtil::CreateRecursiveDir(root + ENROLL_DIR + TMP_DIR + PCM_DIR) ||
      !FileUtil::CreateRecursiveDir(root + AUTOLEARN_DIR)) {
    return false;
  }
  FileUtil::DeleteAbandonedFiles(root);
  ZUN_LOGI("Make zun dirs ok");
  return true;
}

void DataDir::MigrateLegacyModel() const {
  const std::string dir = path_ + GHMM_ENROLL_MODEL_DIR;
  if (FileUtil::FileExist(dir + ENROLL_MODEL_NAME)) return;
  for (const char* legacy : kLegacyModels) {
    if (!FileUtil::FileExist(path_ + legacy)) continue;
    if (FileUtil::CheckAndCreateDir(dir)) {
      const bool moved = FileUtil::MoveFile(path_ + legacy, dir + ENROLL_MODEL_NAME);
      ZUN_LOGI("Replace model ret %{public}d", moved);
    } else {
      ZUN_LOGE("Create ghmm dir failed");
    }
    return;
  }
}

void DataDir::DeleteLegacyModels() const {
  for (const char* legacy : kLegacyModels) FileUtil::DeleteFile(path_ + legacy);
}

bool DataDir::DeleteLearningTree() const {
  const std::string tree = path_ + ZUN_DIR + AUTOLEARN_DIR;
  if (!FileUtil::DeleteIfPresent(tree)) return false;
  return Speech::Utils::SyncDirectory(path_ + ZUN_DIR);
}

std::optional<DataDir::Enrolment> DataDir::ReadEnrolment() const {
  return ReadRecord().value_or(std::nullopt);
}

std::optional<std::optional<DataDir::Enrolment>> DataDir::ReadRecord() const {
  const Speech::Utils::FileReading text = enrolment_.ReadIfSet();
  if (!text) {
    ZUN_LOGE("Read the record of the enrolment failed");
    return std::nullopt;
  }
  if (!*text) return std::optional<Enrolment>();
  std::optional<Enrolment> enrolment = FromText(**text);
  if (!enrolment) ZUN_LOGE("The record of the enrolment is damaged");
  return enrolment;
}

bool DataDir::WriteEnrolment(const std::optional<Enrolment>& enrolment) const {
  return enrolment ? enrolment_.Set(ToText(*enrolment)) : enrolment_.Clear();
}

bool DataDir::OwnsTaModels(bool enrolledBefore) const {
  if (const std::optional<Enrolment> enrolment = ReadEnrolment()) return enrolment->inTa;
  return enrolledBefore && !enrolment_.IsSet();
}

bool DataDir::BeginEnrolment(Enrolment next, bool enrolledBefore) const {
  const std::optional<std::string> prints = PrintsOfReplaced(next);
  if (!prints) {
    ZUN_LOGE("Read the models that the save replaces failed");
    return false;
  }
  if (next.inTa && !OwnsTaModels(enrolledBefore)) {
    ZUN_LOGW("Remove the models that the trusted application holds for another directory");
    if (!DeleteTaModels(false, false, false)) return false;
  }
  return speakerChange_.Set(ToText(next) + *prints);
}

// Where the scorer enrolled before keeps a model that the save of `next` replaces in place, only
// what that model holds tells afterwards whether the save happened.
std::optional<std::string> DataDir::PrintsOfReplaced(Enrolment next) const {
  const std::optional<std::optional<Enrolment>> record = ReadRecord();
  if (!record) return std::nullopt;
  const std::optional<Enrolment>& last = *record;
  if (!last || last->inTa != next.inTa || last->scorer == next.scorer) return "";
  std::string prints;
  for (const Kind* kind : kKinds) {
    if (!kind->kept(last->scorer) || !kind->kept(next.scorer)) continue;
    const PrintReading print = FingerprintOf(path_, *kind, next.inTa);
    if (!print) return std::nullopt;
    if (*print) prints += std::string(kind->name) + " " + **print + "\n";
  }
  return prints;
}

bool DataDir::EndEnrolment(Enrolment next) const { return WriteEnrolment(next); }

void DataDir::AbandonEnrolment(const std::optional<std::string>& markBefore) const {
  if (markBefore ? !speakerChange_.Set(*markBefore) : !speakerChange_.Clear()) {
    ZUN_LOGE("Take back the mark of the change of speaker failed");
  }
}

bool DataDir::SettleEnrolment(bool inTa) const {
  const Speech::Utils::FileReading read = speakerChange_.ReadIfSet();
  const std::optional<std::optional<Enrolment>> record = ReadRecord();
  if (!read || !record) return false;
  const std::string mark = read->value_or("");
  const std::optional<Enrolment> next = FromText(mark);
  if (!next || *record == next) return true;
  const std::optional<bool> saved = IsSaved(*next, mark, inTa);
  if (!saved) return false;
  if (!*saved) {
    ZUN_LOGW("The new speaker's models were never saved: the previous speaker stays enrolled");
    return true;
  }
  ZUN_LOGW("Record the enrolment whose models were saved before a crash");
  return EndEnrolment(*next);
}

// Each model of the scorer in its place, or the fused scorer's pair waiting whole. A model that the
// save replaces is unsaved while it still has the fingerprint that the mark keeps of it. Any other
// model in place is of the new speaker, unless the previous one's were kept there and are still
// in place: either way they are one speaker's. A place that this engine cannot look at counts as
// unsaved; a model that could not be read leaves it untold.
std::optional<bool> DataDir::IsSaved(Enrolment next, const std::string& mark, bool inTa) const {
  if (next.scorer == ALG_TYPE_GMM_XVECTOR) {
    const std::optional<bool> waiting = StagedEnrollment::IsWaiting(path_);
    if (!waiting) return std::nullopt;
    if (*waiting) return true;
  }
  if (next.inTa && !inTa) return false;
  bool unread = false;
  for (const Kind* kind : kKinds) {
    const std::optional<std::string> print = PrintIn(mark, *kind);
    if (!print) continue;
    const PrintReading now = FingerprintOf(path_, *kind, next.inTa);
    if (!now) {
      unread = true;
    } else if (*now == print) {
      return false;
    }
  }
  if (unread) return std::nullopt;
  if (!next.inTa) {
    const auto held = [this](const char* dir) {
      return FileUtil::FileExist(path_ + dir + ENROLL_MODEL_NAME);
    };
    return (!HasGmm(next.scorer) || held(GHMM_ENROLL_MODEL_DIR)) &&
           (!HasXvector(next.scorer) || held(IVECTOR_ENROLL_MODEL_DIR));
  }
  IZunCa* const zunCa = inTa ? ZunCaFactory::GetZunCa() : nullptr;
  if (zunCa == nullptr) return false;
  const auto held = [](const auto& reading) -> std::optional<bool> {
    if (!reading) return std::nullopt;
    return reading->has_value();
  };
  const std::string gmm = std::string(SEC_GHMM_ENROLL_DIR) + ENROLL_MODEL_NAME;
  const std::string xvector = std::string(SEC_IV_ENROLL_DIR) + ENROLL_MODEL_NAME;
  std::optional<bool> saved = true;
  if (HasGmm(next.scorer)) {
    saved = held(ReadGmmPresence(*zunCa, gmm, ALG_TYPE_GMM, MODEL_TYPE_ENROLL));
  }
  if (saved.value_or(false) && HasXvector(next.scorer)) {
    saved = held(ReadXvector(*zunCa, xvector, 0));
  }
  return saved;
}

bool DataDir::DeleteOtherScorersModels(AlgType active, bool inTa) const {
  if (!SettleEnrolment(inTa)) return false;
  const std::optional<std::optional<Enrolment>> record = ReadRecord();
  if (!record) return false;
  const Enrolment last = record->value_or(Enrolment{.scorer = active, .inTa = inTa});
  // What the record names stays where it is kept; every other model is a previous speaker's.
  const bool gmmStays = HasGmm(last.scorer);
  const bool xvectorStays = HasXvector(last.scorer);
  IZunCa* const zunCa = inTa ? ZunCaFactory::GetZunCa() : nullptr;
  if (inTa && zunCa == nullptr) return false;
  const bool here = last.inTa == inTa;
  // A pair that the fused scorer left waiting here would bring the previous speaker back; one of
  // the fused scorer's last enrolment is the new speaker's, and not in place yet.
  if (here && (!gmmStays || !xvectorStays) && !StagedEnrollment::Abandon(path_, zunCa)) {
    return false;
  }
  if (here && gmmStays && xvectorStays && active != ALG_TYPE_GMM_XVECTOR &&
      !StagedEnrollment::ClearPlace(path_, zunCa)) {
    return false;
  }
  const bool inFiles = !last.inTa;
  if (!DeleteModelFiles(inFiles && gmmStays, inFiles && xvectorStays)) return false;
  return !inTa || DeleteTaModels(!inFiles && gmmStays, !inFiles && xvectorStays,
                                 /*learnedGmmStays=*/HasGmm(active));
}

bool DataDir::DeleteModelFiles(bool gmmStays, bool xvectorStays) const {
  const auto remove = [this](bool stays, const char* dir) {
    return stays || FileUtil::DeleteIfPresent(path_ + dir + ENROLL_MODEL_NAME);
  };
  return remove(gmmStays, GHMM_ENROLL_MODEL_DIR) && remove(xvectorStays, IVECTOR_ENROLL_MODEL_DIR);
}

// A scorer with a GMM removes the learned GMM in the application itself, as it does its own.
bool DataDir::DeleteTaModels(bool gmmStays, bool xvectorStays, bool learnedGmmStays) {
  IZunCa* const zunCa = ZunCaFactory::GetZunCa();
  if (zunCa == nullptr) return false;
  struct Model {
    bool stays;
    AlgType type;
    ModelType modelType;
    std::string name;
  };
  const Model models[] = {
      {gmmStays, ALG_TYPE_GMM, MODEL_TYPE_ENROLL,
       std::string(SEC_GHMM_ENROLL_DIR) + ENROLL_MODEL_NAME},
      {learnedGmmStays, ALG_TYPE_GMM, MODEL_TYPE_LEARN,
       std::string(SEC_GHMM_LEARN_DIR) + LEARN_MODEL_NAME},
      {xvectorStays, ALG_TYPE_XVECTOR, MODEL_TYPE_ENROLL,
       std::string(SEC_IV_ENROLL_DIR) + ENROLL_MODEL_NAME},
  };
  return std::ranges::all_of(models, [zunCa](const Model& model) {
    return model.stays || RemoveHeldModel(*zunCa, model.type, model.modelType, model.name);
  });
}

bool DataDir::MarkSpeakerChange() const { return speakerChange_.Set(); }

bool DataDir::IsSpeakerChangeMarked() const { return speakerChange_.IsSet(); }

std::optional<std::string> DataDir::ReadSpeakerChangeMark() const { return speakerChange_.Read(); }

void DataDir::UnmarkSpeakerChange() const { speakerChange_.Clear(); }

}  // namespace Tonmerk::Zun
