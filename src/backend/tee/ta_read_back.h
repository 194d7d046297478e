#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "numerics/gmm_info.h"

namespace Tonmerk::Zun {

// What the trusted application holds in one place once a save or a removal there has been answered.
// It may answer either and do nothing, so nobody takes its answer alone for done.
enum class TaHolding { kNew, kPrevious, kNeither };

// One reading of such a place. Empty when the command failed. Otherwise what the application holds
// there, empty when it holds nothing: the model that it hands back, or, where it hands none back,
// the score of a test against the model. Two readings of one model with one test are equal.
template <typename Held>
using TaReading = std::optional<std::optional<Held>>;

enum class TaChange { kSave, kRemoval };

// The one rule by which every scorer reads back what it saved or removed. After a removal, anything
// still held is the previous model; kNeither alone means that the removal is done. After a save,
// what is held is told apart by `saved`, what a reading of the new model gives, where the
// application hands models back; else by `before`, the reading made just before the save, where it
// only scores them (none when nothing was held, and never a failed reading). Empty when the reading
// failed: the place may then hold either, and it counts as neither done nor undone.
template <typename Held, typename Same = std::equal_to<>>
std::optional<TaHolding> ReadBack(TaChange change, const TaReading<Held>& after,
                                  const std::optional<Held>& saved = std::nullopt,
                                  const std::optional<Held>& before = std::nullopt,
                                  Same same = {}) {
  if (!after) return std::nullopt;
  if (!*after) return TaHolding::kNeither;
  if (change == TaChange::kRemoval) return TaHolding::kPrevious;
  if (saved) return same(**after, *saved) ? TaHolding::kNew : TaHolding::kPrevious;
  if (before) return same(**after, *before) ? TaHolding::kPrevious : TaHolding::kNew;
  return TaHolding::kNew;
}

// A save is read back whatever the application answered, as it may fail a command and carry it
// out all the same. The place is read once more when a reading fails: one failed read is no reason
// to take a committed enrolment for lost.
template <typename ReadFn>
auto ReadAfterSave(ReadFn&& read) -> decltype(read()) {
  auto reading = read();
  if (!reading) reading = read();
  return reading;
}

// Whether two scores of one test are of one model: the application may work them out with other
// roundings than the engine.
bool IsSameScore(float held, float expected);

// ReadBack of a save where the application only scores, as ReadAfterSave reads it with `read`,
// which tests the place with the new model's embedding. What differs from `before`, the reading
// made just before the save, is the new model. What matches it is the previous model, unless it
// also matches `own`, what the engine works out that the new model answers that test (see
// IAlgorithm::OwnScoreInTa): then the previous model scored like the new one, as where the host
// sends the same takes again after a restart, and the save is done. The application computes its
// scores its own way, so `own` only ever breaks that tie: where the engine works it out otherwise,
// such a save is refused as before, and nothing else changes.
template <typename ReadFn>
std::optional<TaHolding> ReadScoredSaveBack(ReadFn&& read, std::optional<float> own,
                                            std::optional<float> before) {
  const TaReading<float> after = ReadAfterSave(read);
  const std::optional<TaHolding> holding =
      ReadBack<float>(TaChange::kSave, after, std::nullopt, before, IsSameScore);
  if (holding == TaHolding::kPrevious && own && IsSameScore(**after, *own)) {
    return TaHolding::kNew;
  }
  return holding;
}

// What a save leaves, from what it answered and its read-back. Done once it answered done and the
// new model is held. Undone where the previous model, or none, is held: that stays as it is. In
// doubt where the place cannot be read even once more, as it may hold either voice, or where a
// save that failed put the new model in place, as that may not last: a voice whose commit was
// refused must never be accepted, so what is there is removed, the previous enrolment with it.
enum class TaSaveVerdict { kDone, kUndone, kInDoubt };

inline TaSaveVerdict JudgeSave(bool answered, std::optional<TaHolding> holding) {
  if (!holding) return TaSaveVerdict::kInDoubt;
  if (*holding != TaHolding::kNew) return TaSaveVerdict::kUndone;
  return answered ? TaSaveVerdict::kDone : TaSaveVerdict::kInDoubt;
}

// JudgeSave of a save that answered `answered` and reads back with `readBack`. A reading that
// finds nothing is made once more, as the application may answer a read so for a model that it
// holds: one such answer is no reason to take the save for undone, nor to leave a model that a
// failed save put in place. One that failed and was carried out all the same is sent once more
// with `saveAgain`, which answers whether it succeeded: the new model is then in place, and the
// previous one gone, so that it is either answered done or removed, and a failed answer alone
// never costs the enrolment.
template <typename SaveFn, typename ReadBackFn>
TaSaveVerdict JudgeSaveOrSendAgain(bool answered, SaveFn&& saveAgain, ReadBackFn&& readBack) {
  const auto read = [&] {
    const std::optional<TaHolding> holding = readBack();
    return holding == TaHolding::kNeither ? readBack() : holding;
  };
  std::optional<TaHolding> holding = read();
  if (!answered && holding == TaHolding::kNew) {
    answered = saveAgain();
    holding = read();
  }
  return JudgeSave(answered, holding);
}

// The one rule for a removal: done once the application has answered it and reading the place back
// (`readBack`, called only then) finds nothing there. Where it may refuse to remove what it does
// not hold, a caller takes a refusal for an answer, to be read back all the same.
template <typename ReadBackFn>
bool IsRemoved(bool answered, ReadBackFn&& readBack) {
  return answered && ReadBack(TaChange::kRemoval, readBack()) == TaHolding::kNeither;
}

class IZunCa;

// Readings of the models that the application hands back. It refuses to read a GMM that it does not
// hold, so a failed read of one tells nothing; it reads no x-vector for such a name.
TaReading<GmmInfo> ReadGmm(IZunCa& zunCa, const std::string& name, int32_t modelType);
TaReading<std::vector<float>> ReadXvector(IZunCa& zunCa, const std::string& name, size_t dimension);
// Whether it holds a GMM of that name at all; a question that fails counts as one held.
TaReading<bool> ReadGmmPresence(IZunCa& zunCa, const std::string& name, int32_t algType,
                                int32_t modelType);

// Removes a one-speaker model, GMM or x-vector, enrolled or learned, where it may not be held, and
// answers whether IsRemoved takes it for done: a refusal, as for a name that is not held, is read
// back all the same.
bool RemoveHeldModel(IZunCa& zunCa, int32_t algType, int32_t modelType, const std::string& name);

// ReadBack of a save of `saved` under `name`, read as ReadAfterSave does.
std::optional<TaHolding> ReadGmmSaveBack(IZunCa& zunCa, const std::string& name, int32_t modelType,
                                         const GmmInfo& saved);
std::optional<TaHolding> ReadXvectorSaveBack(IZunCa& zunCa, const std::string& name,
                                             const std::vector<float>& saved);

}  // namespace Tonmerk::Zun
