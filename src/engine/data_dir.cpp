#include "engine/data_dir.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/tee/i_zun_ca.h"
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
// What the mark of a change of speaker holds for a directory without a record.
constexpr char kNoEnrolment[] = "none";

bool HasGmm(AlgType type) { return type == ALG_TYPE_GMM || type == ALG_TYPE_GMM_XVECTOR; }
bool HasXvector(AlgType type) { return type == ALG_TYPE_XVECTOR || type == ALG_TYPE_GMM_XVECTOR; }
bool IsOneSpeakerScorer(int32_t type) {
  return type >= ALG_TYPE_GMM && type <= ALG_TYPE_GMM_XVECTOR;
}

// The enrolled models that the one-speaker scorers share.
struct Kind {
  const char* name;
  bool (*kept)(AlgType);
  AlgType type;
  const char* dir;
  const char* taDir;
};
constexpr Kind kKinds[] = {
    {"gmm", HasGmm, ALG_TYPE_GMM, GHMM_ENROLL_MODEL_DIR, SEC_GHMM_ENROLL_DIR},
    {"xvector", HasXvector, ALG_TYPE_XVECTOR, IVECTOR_ENROLL_MODEL_DIR, SEC_IV_ENROLL_DIR},
};

// Whether the scorer of `previous` kept a model of `kind` where the one of `next` keeps it.
bool Shares(const Kind& kind, const std::optional<DataDir::Enrolment>& previous,
            const DataDir::Enrolment& next) {
  return previous && previous->inTa == next.inTa && kind.kept(previous->scorer) &&
         kind.kept(next.scorer);
}

// FNV-1a, which stays the same from one build to the next.
class Fingerprint {
 public:
  void Add(std::string_view bytes) {
    for (const char byte : bytes) hash_ = (hash_ ^ static_cast<uint8_t>(byte)) * 1099511628211ULL;
  }
  template <typename T>
  void Add(const std::vector<T>& values) {
    Add({reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)});
  }
  std::string Text() const { return std::to_string(hash_); }

 private:
  uint64_t hash_ = 14695981039346656037ULL;
};

// Of the model of `kind` in place. Nothing when it cannot be read.
std::optional<std::string> FingerprintOf(const std::string& dataDir, const Kind& kind, bool inTa) {
  Fingerprint print;
  if (!inTa) {
    const std::optional<std::string> model =
        Speech::Utils::ReadWholeFile(dataDir + kind.dir + ENROLL_MODEL_NAME);
    if (!model) return std::nullopt;
    print.Add(*model);
    return print.Text();
  }
  // The application hands back a GMM, and only scores an x-vector.
  IZunCa* const zunCa = ZunCaFactory::GetZunCa();
  if (zunCa == nullptr || kind.type != ALG_TYPE_GMM) return std::nullopt;
  const std::optional<GmmInfo> gmm =
      zunCa->GmmLoadModel(std::string(kind.taDir) + ENROLL_MODEL_NAME, MODEL_TYPE_ENROLL);
  if (!gmm) return std::nullopt;
  print.Add(std::vector<int32_t>{gmm->numMixtures, gmm->dim});
  print.Add(gmm->weights);
  print.Add(gmm->means);
  print.Add(gmm->variances);
  return print.Text();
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
  const std::optional<std::string> text = enrolment_.Read();
  if (!text) return std::nullopt;
  std::optional<Enrolment> enrolment = FromText(*text);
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
  if (!KeepPrevious(next)) return false;
  if (next.inTa && !OwnsTaModels(enrolledBefore)) {
    ZUN_LOGW("Remove the models that the trusted application holds for another directory");
    if (!DeleteTaModels(false, false, false)) return false;
  }
  return WriteEnrolment(next);
}

bool DataDir::KeepPrevious(const Enrolment& next) const {
  // A change that is not finished keeps what was there before it.
  if (!speakerChange_.Read().value_or("").empty()) return true;
  const std::optional<Enrolment> previous = ReadEnrolment();
  std::string text = previous ? ToText(*previous) : std::string(kNoEnrolment) + "\n";
  for (const Kind& kind : kKinds) {
    if (!Shares(kind, previous, next)) continue;
    if (const std::optional<std::string> print = FingerprintOf(path_, kind, next.inTa)) {
      text += std::string(kind.name) + " " + *print + "\n";
    }
  }
  return speakerChange_.Set(text);
}

bool DataDir::TakeBackUnsavedEnrolment() const {
  const std::optional<std::string> mark = speakerChange_.Read();
  const std::optional<Enrolment> next = ReadEnrolment();
  if (!mark || mark->empty() || !next) return true;
  std::istringstream lines(*mark);
  std::string line;
  std::getline(lines, line);
  const std::optional<Enrolment> previous = FromText(line);
  if (!previous && line != kNoEnrolment) return true;
  std::map<std::string, std::string, std::less<>> prints;
  for (std::string name, print; lines >> name >> print;) prints[name] = print;
  // A stored pair that waits is the fused scorer's saved model.
  if (next->scorer == ALG_TYPE_GMM_XVECTOR && StagedEnrollment::IsWaiting(path_)) return true;

  // Where only its fingerprint tells the previous speaker's model from the new one, the new
  // one may also be the same: the record of before then names the same scorer.
  const auto unsaved = [&](const Kind& kind) {
    if (!kind.kept(next->scorer)) return false;
    if (Shares(kind, previous, *next)) {
      const auto print = prints.find(kind.name);
      return print != prints.end() && FingerprintOf(path_, kind, next->inTa) == print->second;
    }
    if (!next->inTa) return !FileUtil::FileExist(path_ + kind.dir + ENROLL_MODEL_NAME);
    IZunCa* const zunCa = ZunCaFactory::GetZunCa();
    return zunCa != nullptr && zunCa->IsAbsent(std::string(kind.taDir) + ENROLL_MODEL_NAME,
                                               kind.type, MODEL_TYPE_ENROLL);
  };
  if (!std::ranges::any_of(kKinds, unsaved)) return true;
  ZUN_LOGW("The new speaker's model was never saved: the previous speaker stays enrolled");
  return WriteEnrolment(previous);
}

bool DataDir::DeleteOtherScorersModels(AlgType active, bool inTa) const {
  if (!TakeBackUnsavedEnrolment()) return false;
  const Enrolment last = ReadEnrolment().value_or(Enrolment{.scorer = active, .inTa = inTa});
  // Models where the speaker's are not kept are all a previous speaker's.
  const bool here = last.inTa == inTa;
  const bool gmmStays = here && HasGmm(last.scorer);
  const bool xvectorStays = here && HasXvector(last.scorer);
  IZunCa* const zunCa = inTa ? ZunCaFactory::GetZunCa() : nullptr;
  if (inTa && zunCa == nullptr) return false;
  // A pair that the fused scorer left waiting would bring the previous speaker back; one of the
  // fused scorer's last enrolment is the new speaker's, and not in place yet.
  if ((!gmmStays || !xvectorStays) && !StagedEnrollment::Abandon(path_, zunCa)) return false;
  if (gmmStays && xvectorStays && active != ALG_TYPE_GMM_XVECTOR &&
      !StagedEnrollment::ClearPlace(path_, zunCa)) {
    return false;
  }
  if (!inTa) return DeleteModelFiles(gmmStays, xvectorStays);
  // Files are a previous speaker's unless the record says that the last one is kept there.
  const bool inFiles = !last.inTa;
  return DeleteModelFiles(inFiles && HasGmm(last.scorer), inFiles && HasXvector(last.scorer)) &&
         DeleteTaModels(gmmStays, xvectorStays, /*learnedGmmStays=*/HasGmm(active));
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
    return model.stays ||
           zunCa->RemoveTAModel(model.name, {.algType = model.type,
                                             .modelType = model.modelType}) == ERROR_CODE_SUCCESS ||
           zunCa->IsAbsent(model.name, model.type, model.modelType);
  });
}

// What a mark that stands already holds is kept for the change that set it.
bool DataDir::MarkSpeakerChange() const { return speakerChange_.IsSet() || speakerChange_.Set(); }

bool DataDir::IsSpeakerChangeMarked() const { return speakerChange_.IsSet(); }

void DataDir::UnmarkSpeakerChange() const { speakerChange_.Clear(); }

}  // namespace Tonmerk::Zun
