#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "algorithm/pcm_buffer_info.h"
#include "utils/durable_mark.h"

namespace Tonmerk::Zun {

// From a wake-up text to the name of its folder.
using TextDirs = std::map<std::string, std::string>;

// The recordings of enrolments, which learning goes back to. They collect in "enroll/tmp/pcm" and
// are committed to "enroll/pcm": directly for one speaker, and where there are several, to
// "USER/td/FOLDER_OF_TEXT" and "USER/ti". For one thread at a time.
class EnrollRecordings {
 public:
  struct Options {
    bool perUser = false;
    bool encrypt = false;  // Through the host's key store.
    TextDirs textDirs;
  };

  EnrollRecordings(const std::string& dataDir, Options options);

  // Drops what has collected, to start afresh, and tidies up after a commit that was cut short.
  // False when the folders for that cannot be made.
  bool Clear();

  // A recording that cannot be written is left out.
  void Add(const PcmBufferInfo& utterance);
  // Leaves out of the next Commit what Add has collected since `Added` answered `mark`, for
  // utterances that count for no model.
  size_t Added() const { return files_.size(); }
  void TakeBack(size_t mark);

  // Says that a model was built of what has collected since the last call. Only the latest such set
  // is committed, since earlier and later recordings may be of someone else.
  void CompleteSet();

  // Puts what has collected in place of the user's committed recordings, which stay as they are if
  // any of it cannot be copied. Here and below, `userId` is a safe path component.
  void Commit(const std::string& userId) const;

  // For a change of the one speaker, before the model is saved: the committed recordings may be
  // another voice's from now on. Unless Trust or a Commit that succeeds says otherwise, the next
  // Commit or Clear deletes them, in whichever process.
  [[nodiscard]] bool Doubt() const;
  void Trust() const;

  // True when no recording of the user is left.
  bool DeleteUser(const std::string& userId) const;

 private:
  std::string UserDir(const std::string& userId) const { return committedDir_ + "/" + userId; }
  void Settle() const;
  bool MakeTypeDirs(const std::string& dir) const;
  bool CopyTo(const std::string& dir) const;

  const Options options_;
  const std::string temporaryDir_;
  const std::string committedDir_;
  const std::string swapDir_;  // Holds the new and the old set while they change places.
  const Speech::Utils::DurableMark doubt_;

  // Below temporaryDir_. Only these are committed, whatever else may have been left there.
  std::vector<std::string> files_;
  // The latest complete set of each folder: free speech and each phrase of a user have their own.
  std::map<std::string, std::vector<std::string>> completeSets_;
};

}  // namespace Tonmerk::Zun
