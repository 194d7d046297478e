#pragma once

#include <string>

#include "config/zun_types.h"
#include "utils/durable_mark.h"

namespace Tonmerk::Zun {

// The layout of an engine's data directory, as far as no component looks after it.
class DataDir {
 public:
  explicit DataDir(std::string path);

  // Creates the folders that every scorer expects. A failure deletes nothing.
  [[nodiscard]] bool MakeZunDirs() const;

  // Older layouts kept the one GMM model outside the folder "zun". It is moved in only where there
  // is no model, since one that is there was enrolled later.
  void MigrateLegacyModel() const;
  void DeleteLegacyModels() const;

  // Deletes every learned model and recording. True when none is left.
  [[nodiscard]] bool DeleteLearningTree() const;

  // Deletes the enrolled models that the one-speaker scorers other than `active` would take for
  // theirs, in the folder or in the trusted application: the engine may be updated to another
  // scorer, and then must not accept the speaker before the last. True when none is left.
  [[nodiscard]] bool DeleteOtherScorersModels(AlgType active, bool inTa) const;

  // Saving a new speaker's model and deleting what was learned of the previous one cannot be one
  // step. This mark stands from before the first until after the second, and outlasts a crash.
  [[nodiscard]] bool MarkSpeakerChange() const;
  bool IsSpeakerChangeMarked() const;
  void UnmarkSpeakerChange() const;

 private:
  std::string path_;
  Speech::Utils::DurableMark speakerChange_;
};

}  // namespace Tonmerk::Zun
