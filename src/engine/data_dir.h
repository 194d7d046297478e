#pragma once

#include <optional>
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

  // The one-speaker scorer that enrolled the directory's speaker last, and where its models are.
  struct Enrolment {
    AlgType scorer;
    bool inTa;

    bool operator==(const Enrolment&) const = default;
  };

  // Nothing when no first enrolment has recorded one, as in a new or a wiped directory, or in one
  // of an older version. Written once that scorer's models are saved for good: until then it names
  // the enrolment before, whose models stay.
  std::optional<Enrolment> ReadEnrolment() const;
  // Nothing stands for no record.
  [[nodiscard]] bool WriteEnrolment(const std::optional<Enrolment>& enrolment) const;

  // The trusted application keeps one set of one-speaker models for the device, which outlives a
  // wiped directory and is the same for every directory. They are this directory's speaker's only
  // where its record says so; `enrolledBefore` stands in for the record of an older version, whose
  // history shows a first enrolment.
  bool OwnsTaModels(bool enrolledBefore) const;

  // Starts the first enrolment of `next`, whose scorer is about to save its model: what the
  // trusted application holds for nobody goes now, since a crash would otherwise make it the new
  // speaker's, and then the mark of the change of speaker names `next`. True when both were done.
  // False, with nothing changed, when a model that the save replaces cannot be read: the mark
  // could not tell afterwards whether the save happened.
  [[nodiscard]] bool BeginEnrolment(Enrolment next, bool enrolledBefore) const;
  // Once the models of `next` are saved for good: the record names it.
  [[nodiscard]] bool EndEnrolment(Enrolment next) const;
  // After a save that failed: the mark of the change of speaker as it was before BeginEnrolment,
  // what ReadSpeakerChangeMark answered then.
  void AbandonEnrolment(const std::optional<std::string>& markBefore) const;

  // After the first enrolment that the record names, deletes the enrolled models that are the
  // previous speaker's: those that another one-speaker scorer would take for theirs, in the folder
  // and in the trusted application, since the engine may be updated to another scorer or move its
  // models, and then must not accept the speaker before the last. `active`, in the storage that
  // `inTa` says, is the scorer that does it; it has deleted what it learned itself. Without a
  // record, `active` enrolled last. A change that a crash cut short is first settled: the record
  // names its new enrolment where the models of that were saved, and stays otherwise. What the
  // record then names is never deleted. True when none is left. False, with nothing deleted, while
  // the record, the mark, or a model that tells whether the change was saved cannot be read.
  [[nodiscard]] bool DeleteOtherScorersModels(AlgType active, bool inTa) const;

  // Saving a new speaker's model and deleting what was learned of the previous one cannot be one
  // step. This mark stands from before the first until after the second, and outlasts a crash.
  // Set by BeginEnrolment, it names the new enrolment, with a fingerprint of each model of the one
  // before that the save replaces; set here, it names none.
  [[nodiscard]] bool MarkSpeakerChange() const;
  bool IsSpeakerChangeMarked() const;
  std::optional<std::string> ReadSpeakerChangeMark() const;
  void UnmarkSpeakerChange() const;

 private:
  // As ReadEnrolment, but nothing when the record is there, or may be, and could not be read:
  // whoever is enrolled cannot be told then.
  std::optional<std::optional<Enrolment>> ReadRecord() const;
  // Gives the record the enrolment that the mark names where its models were saved. False when
  // that cannot be told, or the record not written.
  [[nodiscard]] bool SettleEnrolment(bool inTa) const;
  // Whether the models of `next` are all in place, as far as an engine in the storage that `inTa`
  // says can look. `mark` is what the mark of the change holds. Nothing when the trusted
  // application did not answer, or a model whose fingerprint the mark keeps could not be read.
  std::optional<bool> IsSaved(Enrolment next, const std::string& mark, bool inTa) const;
  // For the mark of the change to `next`: a line "KIND PRINT" for each model of the enrolment
  // before that the save of `next` replaces, PRINT being a fingerprint of it. Nothing when one of
  // them could not be read.
  std::optional<std::string> PrintsOfReplaced(Enrolment next) const;
  bool DeleteModelFiles(bool gmmStays, bool xvectorStays) const;
  static bool DeleteTaModels(bool gmmStays, bool xvectorStays, bool learnedGmmStays);

  std::string path_;
  Speech::Utils::DurableMark speakerChange_;
  Speech::Utils::DurableMark enrolment_;
};

}  // namespace Tonmerk::Zun
