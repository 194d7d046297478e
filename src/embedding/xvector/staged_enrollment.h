#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "algorithm/algorithm_config.h"
#include "utils/durable_mark.h"
#include "utils/file_lock.h"

namespace Tonmerk::Zun {

class IModel;
class IZunCa;

// Replaces the fused scorer's two enrolled models as one. Saved in turn, they could end up being of
// two speakers, who would both be accepted. So each is first stored beside the model that it
// replaces, and a mark in the data directory then says that the pair is complete. From there on
// Install can be repeated, by any later process too, until it has succeeded. One thread at a time.
class StagedEnrollment {
 public:
  StagedEnrollment(const AlgorithmConfig& config, uint32_t embeddingDim);

  enum class Placement {
    kInstalled,  // The pair is in place.
    kWaiting,    // It is stored, and a later Install puts it in place.
    kLost,       // The trusted application no longer holds it, or kept no part of it in place:
                 // what is in place is then the previous pair, or none.
    kSpoilt,     // In the trusted application, neither pair could be seen whole in place, and
                 // what is there could not be removed. Nothing is scored until Install has.
  };

  // After true the pair is stored for good, and after false the enrolled models are untouched,
  // unless the mark could be neither synced nor removed: a later Install, here or after a restart
  // without a power cut, may then still put the pair in place.
  [[nodiscard]] bool Stage(IModel& gmm, IModel& xvector);

  // Puts the pair that Stage has just stored in place. When it was lost, nothing waits any more
  // and the enrolled models are those of before. In the trusted application a pair that is not
  // seen whole in place is taken back rather than left waiting: the previous pair, where it can
  // be put back, or none.
  [[nodiscard]] Placement InstallStaged();

  // Puts a pair that is waiting in place. True when none is waiting any more. Such a pair, once
  // lost, takes the enrolled pair with it: that may be another speaker's, or half of each.
  // False without waiting while another engine of the process writes in the data directory. What
  // it changes in place is a change of the directory's models, which the other engines follow.
  [[nodiscard]] bool Install();
  // As Install, for a pair that another engine may have left waiting since this one last looked.
  [[nodiscard]] bool InstallAnyWaiting();

  // For the first enrolment of a scorer that keeps one of the two models: a pair still waiting
  // would replace its new speaker's model at the fused scorer's next start. True when none waits.
  [[nodiscard]] static bool Abandon(const std::string& dataDir, IZunCa* zunCa);

  // True when a pair is stored whole and waits to be put in place. Nothing when that cannot be
  // read.
  static std::optional<bool> IsWaiting(const std::string& dataDir);

  // For a scorer that does not put a waiting pair in place: what stands in its place is the
  // previous speaker's, and goes, so that nobody is accepted until the fused scorer has installed
  // the pair. True when none of it is left.
  [[nodiscard]] static bool ClearPlace(const std::string& dataDir, IZunCa* zunCa);

 private:
  Placement Place() const;
  bool InstallFiles() const;
  Placement InstallInTa(bool takeBack) const;
  bool IsSpoilt() const;
  bool RemoveEnrolled() const;
  bool Unmark();
  bool UnmarkChanged();
  void Discard() const;

  IZunCa* const zunCa_;  // Null when the models are files.
  const std::string gmmDir_;
  const std::string xvectorDir_;
  const Speech::Utils::DurableMark mark_;
  const uint32_t embeddingDim_;
  // Another engine on the data directory may install or replace the pair that waits: they take
  // turns, and each reads the mark afresh in its own.
  const std::shared_ptr<Speech::Utils::FileLock::Hold> hold_;
  const std::function<void()> reportChange_;
  bool waiting_;
};

}  // namespace Tonmerk::Zun
