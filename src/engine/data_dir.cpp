#include "engine/data_dir.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "backend/tee/i_zun_ca.h"
#include "config/constants.h"
#include "embedding/xvector/staged_enrollment.h"
#include "engine/engine_log.h"
#include "utils/file_util.h"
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
  std::istringstream in(*text);
  int32_t scorer = ALG_TYPE_INVALID;
  std::string place;
  in >> scorer >> place;
  if (!IsOneSpeakerScorer(scorer) || (place != kInTa && place != kInFiles)) {
    ZUN_LOGE("The record of the enrolment is damaged");
    return std::nullopt;
  }
  return Enrolment{.scorer = static_cast<AlgType>(scorer), .inTa = place == kInTa};
}

bool DataDir::WriteEnrolment(const std::optional<Enrolment>& enrolment) const {
  if (!enrolment) return enrolment_.Clear();
  const std::string text =
      std::to_string(enrolment->scorer) + " " + (enrolment->inTa ? kInTa : kInFiles) + "\n";
  return enrolment_.Set(text);
}

bool DataDir::OwnsTaModels(bool enrolledBefore) const {
  if (const std::optional<Enrolment> enrolment = ReadEnrolment()) return enrolment->inTa;
  return enrolledBefore && !enrolment_.IsSet();
}

bool DataDir::BeginEnrolment(Enrolment next, bool enrolledBefore) const {
  if (next.inTa && !OwnsTaModels(enrolledBefore)) {
    ZUN_LOGW("Remove the models that the trusted application holds for another directory");
    if (!DeleteTaModels(false, false, false)) return false;
  }
  return WriteEnrolment(next);
}

bool DataDir::DeleteOtherScorersModels(AlgType active, bool inTa) const {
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
  // Files are a previous speaker's when the models are in the application, whoever enrolled last.
  return DeleteModelFiles(false, false) &&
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

bool DataDir::MarkSpeakerChange() const { return speakerChange_.Set(); }

bool DataDir::IsSpeakerChangeMarked() const { return speakerChange_.IsSet(); }

void DataDir::UnmarkSpeakerChange() const { speakerChange_.Clear(); }

}  // namespace Tonmerk::Zun
