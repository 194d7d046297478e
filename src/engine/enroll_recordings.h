#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algorithm/enrolled_take.h"
#include "algorithm/pcm_buffer_info.h"
#include "utils/durable_mark.h"
#include "utils/file_lock.h"

namespace Tonmerk::Zun {

// From a wake-up text to the name of its folder.
using TextDirs = std::map<std::string, std::string>;

// The recordings of enrolments, which learning goes back to. They collect in "enroll/tmp/pcm" and
// are committed to "enroll/pcm": directly for one speaker, and where there are several, to
// "USER/td/FOLDER_OF_TEXT" and "USER/ti". For one thread at a time.
//
// The engines of a process that share a data directory share its "enroll/tmp/pcm" too, each
// enrolling on its own: each touches there only the recordings that it wrote, under names that no
// other engine of the process uses.
class EnrollRecordings {
 public:
  struct Options {
    bool perUser = false;
    bool encrypt = false;  // Through the host's key store.
    TextDirs textDirs;
  };

  EnrollRecordings(const std::string& dataDir, Options options);
  // What it wrote stays, until the next Start on the folder removes it.
  ~EnrollRecordings();
  EnrollRecordings(const EnrollRecordings&) = delete;
  EnrollRecordings& operator=(const EnrollRecordings&) = delete;

  // For an engine that starts, in its turn at writing: tidies up after a commit that was cut
  // short, and removes the recordings that no other engine of the process is collecting, those
  // that a crash left included. False when the folders for collecting cannot be made.
  bool Start();
  // Drops what has collected, to start afresh. False when the folders for that cannot be made.
  bool Clear();

  // A recording that cannot be written is left out.
  void Add(const PcmBufferInfo& utterance);
  // Leaves out of the next Commit what Add has collected since `Added` answered `mark`, for
  // utterances that count for no model.
  size_t Added() const { return files_.size(); }
  void TakeBack(size_t mark);

  // Says what the scorer made of the takes that Add has collected since the last call, the latest
  // of them last. A Commit keeps the recordings of exactly the takes that the models of the
  // enrolment were built of, since earlier and later ones may be of someone else.
  void Follow(const EnrolledTakes& takes);
  // Forgets the recordings of the takes followed so far, for takes that begin another enrolment.
  void Restart();

  // Puts what has collected in place of the user's committed recordings, which stay as they are if
  // any of it cannot be copied. Here and below, `userId` is a safe path component.
  void Commit(const std::string& userId) const;

  // For a change of the one speaker, before the model is saved: the committed recordings may be
  // another voice's from now on. Unless Trust or a Commit that succeeds says otherwise, the next
  // Commit or Start deletes them, in whichever process.
  [[nodiscard]] bool Doubt() const;
  void Trust() const;

  // True when no recording of the user is left.
  bool DeleteUser(const std::string& userId) const;

 private:
  std::string UserDir(const std::string& userId) const { return committedDir_ + "/" + userId; }
  // A new name in `dir` below temporaryDir_, which this one has written from now on.
  std::string Claim(const std::string& dir);
  void Forget(const std::string& file);
  void Settle() const;
  bool MakeTypeDirs(const std::string& dir) const;
  bool CopyTo(const std::string& dir) const;

  const Options options_;
  const std::string temporaryDir_;
  const std::string committedDir_;
  const std::string swapDir_;  // Holds the new and the old set while they change places.
  const Speech::Utils::DurableMark doubt_;
  // The engines on the data directory share it, and take turns at committing.
  const std::shared_ptr<Speech::Utils::FileLock::Hold> hold_;
  const pid_t process_;  // A child that fork() made only lets go.

  using Files = std::vector<std::string>;

  // Below temporaryDir_: all that this one wrote there and has not deleted.
  std::set<std::string> written_;
  // Of the takes not yet followed; empty for one whose recording is not kept.
  Files files_;
  // By kind of take: those collected for the next model, and those of the models so far. Only
  // the latter are committed, whatever else may have been left in temporaryDir_.
  std::map<std::string, Files> collected_;
  std::map<std::string, Files> modelTakes_;
};

}  // namespace Tonmerk::Zun
