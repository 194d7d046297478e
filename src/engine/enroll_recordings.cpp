#include "engine/enroll_recordings.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "config/constants.h"
#include "engine/engine_log.h"
#include "utils/file_util.h"
#include "utils/pcm_data.h"
#include "utils/replace_file.h"
#include "utils/time_util.h"

namespace Tonmerk::Zun {
namespace {

using namespace Constants;
using Speech::Utils::FileLock;
using Speech::Utils::FileUtil;

constexpr char kAsideDir[] = "old/";

// The names of the recordings that the engines of this process have written in a temporary
// folder, by the hold of that folder's data directory, which all its engines share. A name is
// claimed before its file is written, so that a start that removes the others spares it.
struct Claims {
  std::mutex mutex;
  std::map<const FileLock::Hold*, std::set<std::string>> names;
};

// Never destroyed: an engine may end while the process exits.
Claims& TheClaims() {
  static auto* const claims = new Claims;
  return *claims;
}

std::string FileName(const std::string& path) { return FileUtil::GetDirAndFileName(path).second; }

// Gives up the names of `files`, paths below the temporary folder of `hold`.
void Unclaim(const FileLock::Hold* hold, const std::set<std::string>& files) {
  Claims& claims = TheClaims();
  const std::scoped_lock lock(claims.mutex);
  const auto found = claims.names.find(hold);
  if (found == claims.names.end()) return;
  for (const std::string& file : files) found->second.erase(FileName(file));
  if (found->second.empty()) claims.names.erase(found);
}

// Renames `fresh` to `target`, and what was there to `aside`.
bool SwapIn(const std::string& fresh, const std::string& target, const std::string& aside) {
  const std::string parent = FileUtil::GetParentDirName(target);
  if (!FileUtil::CreateRecursiveDir(parent)) return false;
  if (!FileUtil::CheckAndCreateDir(FileUtil::GetParentDirName(aside))) return false;
  if (FileUtil::FileExist(target) && !FileUtil::MoveFile(target, aside)) return false;
  return FileUtil::MoveFile(fresh, target) && Speech::Utils::SyncDirectory(parent);
}

}  // namespace

EnrollRecordings::EnrollRecordings(const std::string& dataDir, Options options)
    : options_(std::move(options)),
      temporaryDir_(dataDir + ZUN_DIR + ENROLL_DIR + TMP_DIR + PCM_DIR),
      committedDir_(dataDir + ENROLL_PCM_DIR),
      swapDir_(dataDir + ZUN_DIR + ENROLL_DIR + TMP_DIR + "/swap/"),
      doubt_(dataDir + ENROLL_PCM_IN_DOUBT_MARK, Speech::Utils::DurableMark::Form::kFolder),
      hold_(FileLock::Find(dataDir + ZUN_DIR)),
      process_(getpid()) {}

EnrollRecordings::~EnrollRecordings() {
  if (process_ == getpid()) Unclaim(hold_.get(), written_);
}

bool EnrollRecordings::Start() {
  Settle();
  {
    Claims& claims = TheClaims();
    const std::scoped_lock lock(claims.mutex);
    const auto found = claims.names.find(hold_.get());
    if (found == claims.names.end()) {
      FileUtil::DeleteFiles(temporaryDir_);
      for (const char* typeDir : {TD_DIR, TI_DIR}) {
        FileUtil::DeleteIfPresent(temporaryDir_ + typeDir);
      }
    } else {
      // Another engine of the process is collecting recordings here.
      for (const std::string& path : FileUtil::GetSubFiles(temporaryDir_, true)) {
        if (!found->second.contains(FileName(path))) FileUtil::DeleteFile(path);
      }
      FileUtil::DeleteAbandonedFiles(temporaryDir_);
    }
  }
  return MakeTypeDirs(temporaryDir_);
}

bool EnrollRecordings::Clear() {
  files_.clear();
  collected_.clear();
  modelTakes_.clear();
  for (const std::string& file : std::exchange(written_, {})) Forget(file);
  return MakeTypeDirs(temporaryDir_);
}

std::string EnrollRecordings::Claim(const std::string& dir) {
  Claims& claims = TheClaims();
  const std::scoped_lock lock(claims.mutex);
  std::set<std::string>& names = claims.names[hold_.get()];
  // Another engine may have taken this microsecond's name; the next one is soon free.
  std::string name;
  do {
    name = Speech::Utils::TimeUtil::GetCurrTimeUs() + ".pcm";
  } while (!names.insert(name).second);
  return *written_.insert(dir + name).first;
}

void EnrollRecordings::Forget(const std::string& file) {
  if (file.empty()) return;
  FileUtil::DeleteFile(temporaryDir_ + file);
  Unclaim(hold_.get(), {file});
  written_.erase(file);
}

void EnrollRecordings::Add(const PcmBufferInfo& utterance) {
  std::string dir;
  bool toCommit = true;
  if (options_.perUser) {
    const bool textDependent = utterance.textType == TEXT_TYPE_TD;
    const auto mapped = options_.textDirs.find(utterance.text);
    const bool isMapped =
        !utterance.text.empty() && mapped != options_.textDirs.end() && !mapped->second.empty();
    dir = textDependent ? TD_DIR : TI_DIR;
    if (isMapped) dir += "/" + mapped->second + "/";
    // A user's folder has a place for each mapped phrase, and one for all free speech.
    toCommit = textDependent == isMapped;
  }
  FileUtil::CreateRecursiveDir(temporaryDir_ + dir);

  std::string file = Claim(dir);
  PcmData recording(utterance.pcm, utterance.sampleCount);
  recording.SetEncrypt(options_.encrypt);
  const bool kept = recording.Save(temporaryDir_ + file) == ERROR_CODE_SUCCESS && toCommit;
  files_.push_back(kept ? std::move(file) : std::string());
}

void EnrollRecordings::TakeBack(size_t mark) {
  // The files stay where they are, as the others that are not to be committed.
  if (files_.size() > mark) files_.resize(mark);
}

void EnrollRecordings::Follow(const EnrolledTakes& takes) {
  const auto forget = [this](const Files& files) {
    for (const std::string& file : files) Forget(file);
  };
  // Files beyond the takes were added for nothing.
  const size_t first = files_.size() > takes.size() ? files_.size() - takes.size() : 0;
  forget(Files(files_.begin(), files_.begin() + static_cast<std::ptrdiff_t>(first)));
  for (size_t i = first; i < files_.size(); ++i) {
    const EnrolledTake& take = takes[i - first];
    if (take.role == EnrolledTake::kUnused) {
      forget({files_[i]});
      continue;
    }
    Files& collected = collected_[take.kind];
    collected.push_back(std::move(files_[i]));
    Files& ofModels = modelTakes_[take.kind];
    if (take.role == EnrolledTake::kCompletes) {
      forget(std::exchange(ofModels, std::exchange(collected, {})));
    } else if (take.role == EnrolledTake::kAdds) {
      std::ranges::move(collected, std::back_inserter(ofModels));
      collected.clear();
    }
  }
  files_.clear();
}

void EnrollRecordings::Restart() {
  for (auto* byKind : {&collected_, &modelTakes_}) {
    for (const auto& [kind, files] : std::exchange(*byKind, {})) {
      for (const std::string& file : files) Forget(file);
    }
  }
}

void EnrollRecordings::Commit(const std::string& userId) const {
  const std::string fresh = swapDir_ + "new";
  const std::string target = options_.perUser ? UserDir(userId) : committedDir_;
  if (FileUtil::DeleteIfPresent(fresh) && CopyTo(fresh) &&
      SwapIn(fresh, target, swapDir_ + kAsideDir + FileUtil::GetDirName(target))) {
    Trust();
  } else {
    ZUN_LOGE("backup enroll pcm failed");
  }
  Settle();
}

bool EnrollRecordings::Doubt() const { return doubt_.Set(); }

void EnrollRecordings::Trust() const { doubt_.Clear(); }

// Puts an end to a commit, wherever that has got to: its own, or one that a crash cut short.
void EnrollRecordings::Settle() const {
  const FileLock::Turn turn = FileLock::TakeTurn(hold_);
  const std::string aside = swapDir_ + kAsideDir;
  const std::string home =
      options_.perUser ? committedDir_ : FileUtil::GetParentDirName(committedDir_) + "/";
  const auto isInPlace = [&](const std::string& name) {
    return FileUtil::FileExist(home + name) || FileUtil::MoveFile(aside + name, home + name);
  };
  std::optional<std::vector<std::string>> names(std::in_place);
  if (FileUtil::FileExist(aside)) names = FileUtil::GetDirFiles(aside);
  if (!names || !std::ranges::all_of(*names, isInPlace)) return;

  FileUtil::DeleteIfPresent(swapDir_);
  const bool inDoubt = !options_.perUser && doubt_.IsSet();
  if (inDoubt && FileUtil::DeleteIfPresent(committedDir_)) Trust();
}

bool EnrollRecordings::DeleteUser(const std::string& userId) const {
  return FileUtil::DeleteIfPresent(UserDir(userId)) && FileUtil::DeleteIfPresent(swapDir_);
}

bool EnrollRecordings::MakeTypeDirs(const std::string& dir) const {
  return !options_.perUser ||
         (FileUtil::CheckAndCreateDir(dir + TD_DIR) && FileUtil::CheckAndCreateDir(dir + TI_DIR));
}

bool EnrollRecordings::CopyTo(const std::string& dir) const {
  const auto copy = [&](const std::string& file) {
    const std::string target = dir + "/" + file;
    return FileUtil::CreateRecursiveDir(FileUtil::GetParentDirName(target)) &&
           FileUtil::CopyFile(temporaryDir_ + file, target);
  };
  return FileUtil::CreateRecursiveDir(dir) && MakeTypeDirs(dir) &&
         std::ranges::all_of(modelTakes_, [&](const auto& kind) {
           return std::ranges::all_of(
               kind.second, [&](const std::string& file) { return file.empty() || copy(file); });
         });
}

}  // namespace Tonmerk::Zun
