#include "embedding/xvector/staged_enrollment.h"

#include "algorithm/i_model.h"
#include "backend/tee/i_zun_ca.h"
#include "backend/tee/ta_read_back.h"
#include "config/constants.h"
#include "platform/log.h"
#include "utils/durable_mark.h"
#include "utils/file_util.h"
#include "utils/replace_file.h"

namespace Tonmerk::Zun {
namespace {

constexpr char kLogTag[] = "ZUN StagedEnrollment";

using namespace Constants;
using Speech::Utils::DurableMark;
using Speech::Utils::FileUtil;
using Speech::Utils::SyncDirectory;

// Without the enrolled model's name in it, so the trusted application stores it as a learned one.
constexpr char kStagedName[] = "next_model.pb";
constexpr char kMarkName[] = "models_staged";
// What the mark holds when neither pair is whole in place any more: the enrolled pair goes.
constexpr char kSpoiltMark[] = "spoilt";

DurableMark MarkOf(const std::string& dataDir) {
  return DurableMark(dataDir + ZUN_DIR + ENROLL_DIR + kMarkName);
}

// What cannot be removed is never scored, and the next enrolment overwrites it.
void DiscardStaged(IZunCa* zunCa, const std::string& gmmDir, const std::string& xvectorDir) {
  const auto remove = [zunCa](AlgType type, const std::string& path) {
    if (zunCa != nullptr) {
      zunCa->RemoveTAModel(path, {.algType = type, .modelType = MODEL_TYPE_LEARN});
    } else {
      FileUtil::DeleteFile(path);
    }
  };
  remove(ALG_TYPE_GMM, gmmDir + kStagedName);
  remove(ALG_TYPE_XVECTOR, xvectorDir + kStagedName);
}

bool MoveInPlace(const std::string& dir) {
  const bool moved = !FileUtil::FileExist(dir + kStagedName) ||
                     FileUtil::MoveFile(dir + kStagedName, dir + ENROLL_MODEL_NAME);
  return moved && SyncDirectory(dir);
}

// A save in place as JudgeSaveOrSendAgain judges it, with what the last save sent answered and what
// the place read back as last.
struct Saved {
  TaSaveVerdict verdict;
  bool answered;
  std::optional<TaHolding> holding;
};

template <typename SaveFn, typename ReadBackFn>
Saved ConfirmSave(const SaveFn& save, const ReadBackFn& readBack) {
  Saved saved{.answered = save()};
  saved.verdict = JudgeSaveOrSendAgain(
      saved.answered, [&] { return saved.answered = save(); },
      [&] { return saved.holding = readBack(); });
  return saved;
}

}  // namespace

StagedEnrollment::StagedEnrollment(const AlgorithmConfig& config, uint32_t embeddingDim)
    : zunCa_(config.useSafeZone ? ZunCaFactory::GetZunCa() : nullptr),
      gmmDir_(config.useSafeZone ? SEC_GHMM_ENROLL_DIR : config.dataDir + GHMM_ENROLL_MODEL_DIR),
      xvectorDir_(config.useSafeZone ? SEC_IV_ENROLL_DIR
                                     : config.dataDir + IVECTOR_ENROLL_MODEL_DIR),
      mark_(MarkOf(config.dataDir)),
      embeddingDim_(embeddingDim),
      hold_(Speech::Utils::FileLock::Find(config.dataDir + ZUN_DIR)),
      reportChange_(config.reportModelsChange),
      waiting_(mark_.IsSet()) {}

bool StagedEnrollment::Stage(IModel& gmm, IModel& xvector) {
  // A mark that stands would vouch for half of this pair and half of the last.
  if (!Install()) return false;
  // Each staged save is confirmed by what is held then: one that is answered and not kept may
  // leave a model that an earlier commit staged and could not remove, which would then be
  // installed for this one. Nothing staged is scored, so one in doubt costs nothing in place.
  const auto stage = [](IModel& model, const std::string& path) {
    return model.SaveConfirmed(path) == TaSaveVerdict::kDone;
  };
  if (stage(gmm, gmmDir_ + kStagedName) && stage(xvector, xvectorDir_ + kStagedName) &&
      mark_.Set()) {
    waiting_ = true;
    return true;
  }
  // A mark that is not sure to last vouches for nothing: a power cut may take it. It goes before
  // the pair, as a mark without its pair would take the enrolled one with it. One that can be
  // neither synced nor removed is obeyed all the same.
  waiting_ = !mark_.Clear();
  if (!waiting_) Discard();
  return false;
}

StagedEnrollment::Placement StagedEnrollment::InstallStaged() {
  if (!waiting_) return Placement::kInstalled;
  // The commit answers for what the application holds, so the pair does not wait here.
  const Placement placement = zunCa_ != nullptr ? InstallInTa(true) : Place();
  if (placement == Placement::kSpoilt) {
    Discard();
    if (!mark_.Set(kSpoiltMark)) {
      ZUN_LOGE("Mark the enrolled models as spoilt failed");
    }
    return placement;
  }
  if (placement == Placement::kInstalled && !Unmark()) return Placement::kWaiting;
  // A mark that stays is taken for a lost pair of an earlier commit, and then nobody is accepted.
  if (placement == Placement::kLost) Unmark();
  return placement;
}

bool StagedEnrollment::Install() {
  if (!waiting_) return true;
  const auto turn = Speech::Utils::FileLock::TryTurn(hold_);
  if (!turn) return false;
  waiting_ = mark_.IsSet();
  if (!waiting_) return true;
  if (IsSpoilt()) return RemoveEnrolled() && UnmarkChanged();
  switch (Place()) {
    case Placement::kInstalled:
      return UnmarkChanged();
    case Placement::kWaiting:
    case Placement::kSpoilt:
      return false;
    case Placement::kLost:
      // Another engine of the directory may have put the pair in place meanwhile: it clears the
      // mark before it removes the staged pair.
      if (!mark_.IsSet()) {
        waiting_ = false;
        return true;
      }
      // Waiting would keep anybody from enrolling again.
      ZUN_LOGW("The staged models are lost, and the enrolled ones go too");
      return RemoveEnrolled() && UnmarkChanged();
  }
  return false;
}

bool StagedEnrollment::InstallAnyWaiting() {
  // Only a pair that waits needs a turn of its own, which other engines' verifications keep off.
  waiting_ = mark_.IsSet();
  return Install();
}

StagedEnrollment::Placement StagedEnrollment::Place() const {
  if (zunCa_ != nullptr) return InstallInTa(false);
  return InstallFiles() ? Placement::kInstalled : Placement::kWaiting;
}

bool StagedEnrollment::IsSpoilt() const { return zunCa_ != nullptr && mark_.Read() == kSpoiltMark; }

bool StagedEnrollment::Unmark() {
  if (!mark_.Clear()) return false;
  waiting_ = false;
  Discard();
  return true;
}

bool StagedEnrollment::InstallFiles() const {
  return MoveInPlace(gmmDir_) && MoveInPlace(xvectorDir_);
}

// The application cannot rename, so the models are read back and saved again. It answers no
// embedding for a name that it does not hold, as after its store was wiped, and refuses to read
// such a GMM. Each save in place is read back whatever it answered, and sent once more where one
// that failed was carried out all the same: what is held decides (see JudgeSaveOrSendAgain). With
// `takeBack`, a pair that is not seen whole in place is taken back instead of being left to wait
// for the next Install.
StagedEnrollment::Placement StagedEnrollment::InstallInTa(bool takeBack) const {
  // Nothing in place has changed yet.
  const Placement untouched = takeBack ? Placement::kLost : Placement::kWaiting;
  const auto embeddings = zunCa_->XvectorLoadModel(xvectorDir_ + kStagedName, embeddingDim_);
  if (!embeddings) return untouched;
  if (embeddings->empty()) return Placement::kLost;

  const std::string stagedGmm = gmmDir_ + kStagedName;
  const auto gmm = zunCa_->GmmLoadModel(stagedGmm, MODEL_TYPE_LEARN);
  if (!gmm) {
    const bool lost = zunCa_->IsAbsent(stagedGmm, ALG_TYPE_GMM, MODEL_TYPE_LEARN);
    return lost ? Placement::kLost : untouched;
  }
  const std::string gmmName = gmmDir_ + ENROLL_MODEL_NAME;
  const std::string xvectorName = xvectorDir_ + ENROLL_MODEL_NAME;
  // To be put back should the new pair not be seen whole in place; none where nobody is enrolled.
  const std::optional<GmmInfo> previousGmm = zunCa_->GmmLoadModel(gmmName, MODEL_TYPE_ENROLL);
  const auto previousXvectors = zunCa_->XvectorLoadModel(xvectorName, embeddingDim_);
  const auto saveGmm = [&](const GmmInfo& model) {
    return ConfirmSave(
        [&] {
          return zunCa_->GmmSaveModel(gmmName, model, MODEL_TYPE_ENROLL) == ERROR_CODE_SUCCESS;
        },
        [&] { return ReadGmmSaveBack(*zunCa_, gmmName, MODEL_TYPE_ENROLL, model); });
  };
  const auto saveXvector = [&](const std::vector<float>& model) {
    return ConfirmSave(
        [&] {
          return zunCa_->XvectorSaveModel(xvectorName, model, {.algType = ALG_TYPE_XVECTOR}) ==
                 ERROR_CODE_SUCCESS;
        },
        [&] { return ReadXvectorSaveBack(*zunCa_, xvectorName, model); });
  };
  // The GMM in place may be either speaker's, and so may the x-vector unless it reads back as the
  // previous one. Where the previous pair can be put back whole, each save of it confirmed, it is
  // in place again; otherwise the pair goes. What cannot be removed either is never scored.
  const auto putBack = [&](bool xvectorIsPrevious) {
    const bool xvectorBack = xvectorIsPrevious || (previousXvectors && !previousXvectors->empty() &&
                                                   saveXvector(previousXvectors->front()).verdict ==
                                                       TaSaveVerdict::kDone);
    if (xvectorBack && previousGmm && saveGmm(*previousGmm).verdict == TaSaveVerdict::kDone) {
      return Placement::kLost;
    }
    if (RemoveEnrolled()) return Placement::kLost;
    return takeBack ? Placement::kSpoilt : Placement::kWaiting;
  };
  const Saved gmmSaved = saveGmm(*gmm);
  if (gmmSaved.holding == TaHolding::kPrevious) {
    // The previous pair is still whole; a save that failed has changed nothing.
    return gmmSaved.answered ? Placement::kLost : untouched;
  }
  // A GMM that failed saves put in place may not last.
  if (gmmSaved.verdict != TaSaveVerdict::kDone) {
    return takeBack ? putBack(true) : Placement::kWaiting;
  }

  const Saved xvectorSaved = saveXvector(embeddings->front());
  if (xvectorSaved.verdict == TaSaveVerdict::kDone) {
    return Placement::kInstalled;
  }
  if (!takeBack && (!xvectorSaved.answered || !xvectorSaved.holding)) return Placement::kWaiting;
  // The new GMM beside the previous x-vector would accept either speaker.
  ZUN_LOGE("The enrolled x-vector was not kept");
  return putBack(xvectorSaved.holding == TaHolding::kPrevious);
}

bool StagedEnrollment::RemoveEnrolled() const {
  const auto remove = [this](AlgType type, const std::string& name) {
    return zunCa_->RemoveTAModel(name, {.algType = type, .modelType = MODEL_TYPE_ENROLL}) ==
           ERROR_CODE_SUCCESS;
  };
  const std::string gmmName = gmmDir_ + ENROLL_MODEL_NAME;
  const std::string xvectorName = xvectorDir_ + ENROLL_MODEL_NAME;
  return IsRemoved(
             remove(ALG_TYPE_GMM, gmmName),
             [&] { return ReadGmmPresence(*zunCa_, gmmName, ALG_TYPE_GMM, MODEL_TYPE_ENROLL); }) &&
         IsRemoved(remove(ALG_TYPE_XVECTOR, xvectorName),
                   [&] { return ReadXvector(*zunCa_, xvectorName, embeddingDim_); });
}

// Still in the turn: the engines that hold the models of before load them anew.
bool StagedEnrollment::UnmarkChanged() {
  if (!Unmark()) return false;
  if (reportChange_) {
    reportChange_();
  } else {
    Speech::Utils::FileLock::NoteChange(hold_);
  }
  return true;
}

void StagedEnrollment::Discard() const { DiscardStaged(zunCa_, gmmDir_, xvectorDir_); }

std::optional<bool> StagedEnrollment::IsWaiting(const std::string& dataDir) {
  const Speech::Utils::FileReading mark = MarkOf(dataDir).ReadIfSet();
  if (!mark) return std::nullopt;
  return *mark && **mark != kSpoiltMark;
}

// Without its mark the pair is never installed, so the mark goes first.
bool StagedEnrollment::Abandon(const std::string& dataDir, IZunCa* zunCa) {
  const DurableMark mark = MarkOf(dataDir);
  if (!mark.IsSet()) return true;
  ZUN_LOGW("Abandon the models of an unfinished commit of the fused scorer");
  if (!mark.Clear()) return false;
  if (zunCa != nullptr) {
    DiscardStaged(zunCa, SEC_GHMM_ENROLL_DIR, SEC_IV_ENROLL_DIR);
  } else {
    DiscardStaged(nullptr, dataDir + GHMM_ENROLL_MODEL_DIR, dataDir + IVECTOR_ENROLL_MODEL_DIR);
  }
  return true;
}

// In the folder a model that has moved in is the new speaker's; in the application every model in
// place is saved again from the staged pair, which stays until the mark has gone.
bool StagedEnrollment::ClearPlace(const std::string& dataDir, IZunCa* zunCa) {
  if (!MarkOf(dataDir).IsSet()) return true;
  ZUN_LOGW("Remove the previous speaker's models in place of a waiting pair");
  const auto clear = [zunCa](AlgType type, const std::string& dir) {
    if (zunCa != nullptr) {
      return RemoveHeldModel(*zunCa, type, MODEL_TYPE_ENROLL, dir + ENROLL_MODEL_NAME);
    }
    return !FileUtil::FileExist(dir + kStagedName) ||
           FileUtil::DeleteIfPresent(dir + ENROLL_MODEL_NAME);
  };
  if (zunCa != nullptr) {
    return clear(ALG_TYPE_GMM, SEC_GHMM_ENROLL_DIR) && clear(ALG_TYPE_XVECTOR, SEC_IV_ENROLL_DIR);
  }
  return clear(ALG_TYPE_GMM, dataDir + GHMM_ENROLL_MODEL_DIR) &&
         clear(ALG_TYPE_XVECTOR, dataDir + IVECTOR_ENROLL_MODEL_DIR);
}

}  // namespace Tonmerk::Zun
