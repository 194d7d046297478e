/*
 * Keeps voice models in the TEE's store and scores speech against them, with one function for each
 * command. FindTaCommand has to come first: it matches a call's id, parameter types and fixed
 * buffer sizes with the table, and the functions cast buffers to records on the strength of that.
 * Models lie in the instance's store under text keys whose prefix tells the kinds apart.
 * LoadModels leaves a list of names in the instance, and ScoreXvector later takes its learned
 * models from there, so the order of the two matters.
 */
#include "device/tee/trusted_application.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string_view>

#include "backend/tee/gmm_record.h"
#include "backend/tee/model_comm_info.h"
#include "config/constants.h"
#include "config/zun_types.h"
#include "device/tee/ta_scorer.h"
#include "numerics/gmm_likelihood.h"

namespace Tonmerk::Sim {
namespace {

using namespace Zun;

// ---- Names and keys ----

constexpr std::string_view kSpeakerPrefix = "speaker:";

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool IsEnrolment(std::string_view name) { return Contains(name, Constants::ENROLL_MODEL_NAME); }

// Splits a list at '#' and drops empty pieces, so "a##b#" gives a and b, and an empty parameter
// gives no names.
std::vector<std::string> Names(const TaParameter& list) {
  std::vector<std::string> names;
  std::istringstream text(list.Text());
  for (std::string name; std::getline(text, name, '#');) {
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

std::string GmmKey(const std::string& name) { return "gmm:" + name; }
std::string XvectorKey(const std::string& name) { return "xvector:" + name; }
// The closing colon matters: without it the prefix of user 1 would also match the keys of user 12,
// and RemoveUser would delete both.
std::string UserPrefix(size_t user) { return "rvector:" + std::to_string(user) + ":"; }
std::string RvectorKey(size_t user, size_t textSlot, const std::string& name) {
  return UserPrefix(user) + std::to_string(textSlot) + ":" + name;
}
std::string SpeakerKey(const ModelCommCaInfo& descriptor) {
  return std::string(kSpeakerPrefix).append(FromTaModelId(descriptor.modelId));
}

// The second value packs the text slot into bits 8 to 15 and the user into the bits above:
// 0x00020100 is user 2, slot 1.
size_t TextSlotOf(TEEC_Value descriptor) { return (descriptor.b >> 8U) & 0xFFU; }
size_t UserOf(TEEC_Value descriptor) { return descriptor.b >> 16U; }

// The descriptor's model type has no part in it: callers remove under another type than they saved.
std::string Key(const std::string& name, TEEC_Value descriptor) {
  if (descriptor.a == ALG_TYPE_GMM) return GmmKey(name);
  if (descriptor.a != ALG_TYPE_RVECTOR) return XvectorKey(name);
  return RvectorKey(UserOf(descriptor), TextSlotOf(descriptor), name);
}

// ---- Saving, loading and removing ----

TEEC_Result Write(TaInstance& ta, const std::string& key, std::span<const std::byte> bytes) {
  return ta.store.Write(key, bytes) ? TEEC_SUCCESS : TEEC_ERROR_GENERIC;
}

// Stops at the first key that the store fails to remove and leaves the later ones in place. An
// empty list counts as success, as for a user who has no models.
TEEC_Result Remove(TaInstance& ta, const std::vector<std::string>& keys) {
  const auto removed = [&ta](const std::string& key) { return ta.store.Remove(key); };
  return std::ranges::all_of(keys, removed) ? TEEC_SUCCESS : TEEC_ERROR_GENERIC;
}

// Both sessions have this command, with the same types. The algorithm tells them apart.
TEEC_Result SaveModel(TaInstance& ta, const TaParameters& p) {
  const TEEC_Value descriptor = p[2].value;
  std::span<const std::byte> model = p[1].memory;
  // Refusing a model with nothing after its dimension keeps empty records out of the store, where
  // a size of 0 means that there is no such model.
  if (p[0].memory.empty() || model.size() <= sizeof(uint32_t)) return TEEC_ERROR_BAD_PARAMETERS;
  if (descriptor.a == ALG_TYPE_GMM) {
    if (model.size() != sizeof(GmmModelInfo)) return TEEC_ERROR_BAD_PARAMETERS;
    return Write(ta, GmmKey(p[0].Text()), model);
  }

  // Here the model is a 32-bit dimension followed by that many floats, and only the floats are
  // stored. A dimension of 280 needs 4 + 1120 bytes.
  uint32_t dim = 0;
  std::memcpy(&dim, model.data(), sizeof(dim));
  model = model.subspan(sizeof(dim));
  // Users count from 1. For user 0 the unsigned subtraction wraps to a huge number, so this one
  // comparison refuses both 0 and a user past the last.
  const bool hasSlot = UserOf(descriptor) - 1 < RvectorScores().size() &&
                       TextSlotOf(descriptor) < RvectorScoreInfo::kTextSlots;
  if (dim > XvectorLoadEntry::kMaxDim || model.size() != dim * sizeof(float) ||
      (descriptor.a == ALG_TYPE_RVECTOR && !hasSlot)) {
    return TEEC_ERROR_BAD_PARAMETERS;
  }
  return Write(ta, Key(p[0].Text(), descriptor), model);
}

TEEC_Result SaveSpeaker(TaInstance& ta, const TaParameters& p) {
  const auto& record = p[0].As<IvectorModelCaInfo>();
  const std::string key = SpeakerKey(record.descriptor);
  if (key == kSpeakerPrefix || record.byteCount > sizeof(record.values)) {
    return TEEC_ERROR_BAD_PARAMETERS;
  }
  // At the limit a new speaker is refused, but a known one may still be replaced, as its key
  // already has a size. ScoreSpeakers can then fit them all into one reply.
  const bool isFull = ta.store.Keys(kSpeakerPrefix).size() >= RvectorMsCaScoreInfo::kMaxEntries;
  if (isFull && ta.store.Size(key) == 0) return TEEC_ERROR_OUT_OF_MEMORY;
  return Write(ta, key, std::as_bytes(std::span(record.values)).first(record.byteCount));
}

TEEC_Result CheckExists(TaInstance& ta, const TaParameters& p) {
  p[3].As<int32_t>() = ta.store.Size(Key(p[0].Text(), p[1].value)) > 0 ? 1 : 0;
  return TEEC_SUCCESS;
}

TEEC_Result LoadModels(TaInstance& ta, const TaParameters& p) {
  const uint32_t algType = p[1].value.a;
  bool loaded = true;  // All users or all speakers, even if there are none.
  if (algType == ALG_TYPE_GMM) {
    loaded = ta.store.Size(GmmKey(p[0].Text())) > 0;
  } else if (algType != ALG_TYPE_RVECTOR && algType != ALG_TYPE_RVECTOR_MS) {
    std::vector<std::string> names = Names(p[0]);
    // The first name alone decides: its model must exist and hold exactly the expected number of
    // floats, so 280 stands for 1120 bytes. The other names are not looked up here.
    const size_t size = names.empty() ? 0 : ta.store.Size(XvectorKey(names[0]));
    loaded = size > 0 && size == p[2].value.b * sizeof(float);
    // A failed load empties the list, so that nothing from an earlier load is scored. Enrolment
    // models are dropped because ScoreXvector finds them in the store by itself.
    std::erase_if(names,
                  [loaded](const std::string& name) { return !loaded || IsEnrolment(name); });
    ta.loadedXvectors = names;
  }
  p[3].As<int32_t>() = loaded ? 1 : 0;
  return TEEC_SUCCESS;
}

TEEC_Result ReadGmm(TaInstance& ta, const TaParameters& p) {
  const auto stored = ta.store.Read<GmmModelInfo>(GmmKey(p[0].Text()));
  if (stored.empty()) return TEEC_ERROR_ITEM_NOT_FOUND;
  p[1].As<GmmModelInfo>() = stored[0];
  return TEEC_SUCCESS;
}

TEEC_Result ReadXvectors(TaInstance& ta, const TaParameters& p) {
  auto& reply = p[1].As<XvectorLoadReply>();
  const std::vector<std::string> names = Names(p[0]);
  // Entry i belongs to name i. A model that is absent or too long is skipped without moving the
  // later ones up.
  for (size_t i = 0; i < std::min(names.size(), reply.size()); ++i) {
    const auto values = ta.store.Read<float>(XvectorKey(names[i]));
    if (values.empty() || values.size() > XvectorLoadEntry::kMaxDim) continue;
    std::ranges::copy(values, reply[i].values);
    reply[i].valid = 1;
  }
  return TEEC_SUCCESS;
}

TEEC_Result RemoveModels(TaInstance& ta, const TaParameters& p) {
  std::vector<std::string> keys = Names(p[0]);
  for (std::string& key : keys) key = Key(key, p[1].value);
  return Remove(ta, keys);
}

TEEC_Result RemoveUser(TaInstance& ta, const TaParameters& p) {
  return Remove(ta, ta.store.Keys(UserPrefix(p[0].value.a)));
}

TEEC_Result RemoveSpeaker(TaInstance& ta, const TaParameters& p) {
  return Remove(ta, {SpeakerKey(p[0].As<ModelCommCaInfo>())});
}

// ---- Scoring ----

TEEC_Result ScoreGmm(TaInstance& ta, const TaParameters& p) {
  const auto stored = ta.store.Read<GmmModelInfo>(GmmKey(p[0].Text()));
  const std::optional<GmmInfo> model = stored.empty() ? std::nullopt : ReadGmmRecord(stored[0]);
  if (!model) return TEEC_ERROR_ITEM_NOT_FOUND;

  const auto& request = p[2].As<GmmCaInfo>();
  // These counts drive the copies out of the request's arrays below, so they have to be in range
  // first. Zero frames are refused because the score is divided by their number.
  if (request.numFrames == 0 || request.numFrames > GmmCaInfo::kMaxFrames ||
      request.topN > GmmCaInfo::kMaxTopN || request.ubmModel.dim != stored[0].dim) {
    return TEEC_ERROR_BAD_PARAMETERS;
  }
  FeaturesInfo features{.numFrames = static_cast<int32_t>(request.numFrames), .dim = model->dim};
  TopLists top{.topN = static_cast<int32_t>(request.topN)};
  for (int32_t t = 0; t < features.numFrames; ++t) {
    std::copy_n(request.features[t], features.dim, std::back_inserter(features.frames));
    std::copy_n(request.topIndices[t], top.topN, std::back_inserter(top.topIndices));
  }
  const std::optional<double> likelihood = LTopProb(*model, features, top);
  if (!likelihood) return TEEC_ERROR_BAD_PARAMETERS;
  // The difference of the two log likelihoods is spread over the frames: -4000 against -4200 over
  // 100 frames gives 2. A spoilt score replaces it.
  p[3].As<double>() =
      ta.spoiltScore.value_or((*likelihood - request.ubmLogLikelihood) / features.numFrames);
  return TEEC_SUCCESS;
}

std::optional<double> ScoreStored(const TaInstance& ta, const TaScorer& scorer,
                                  const std::string& key, int32_t count) {
  // When the scorer gives nothing, neither the spoilt score nor the factor applies, and the caller
  // decides what to report. Otherwise a spoilt score wins outright, and without one a score of 0.8
  // with a factor of 0.5 becomes 0.4.
  const std::optional<double> score = scorer.Score(ta.store.Read<float>(key), count);
  if (!score) return score;
  return ta.spoiltScore ? ta.spoiltScore : *score * ta.scoreFactor;
}

// Scores the blend of the loaded models of one folder, in which those that scored better weigh
// more. False when a score is no fit weight, which ends all weighting.
bool ScoreBlend(const TaInstance& ta, const TaScorer& scorer, std::string_view folder,
                double& slot) {
  std::vector<float> blend;  // Its length does not matter, so the weights need not add up to 1.
  double totalWeight = 0;
  for (const std::string& name : ta.loadedXvectors) {
    if (!Contains(name, folder)) continue;
    const auto model = ta.store.Read<float>(XvectorKey(name));
    // Asks the scorer directly, so spoiltScore and scoreFactor do not touch the weights or the
    // blend's score.
    const std::optional<double> score = scorer.Score(model, 0);
    if (!score) continue;
    // Halving score + 1 maps -1..1 to 0..1, and the fourth power favours the best: 1 weighs 1, 0.6
    // weighs 0.4096 and 0 weighs 0.0625. A score of -1 weighs 0 and ends the blend.
    const double weight = std::pow((static_cast<float>(*score) + 1.0) / 2, 4);
    if (weight <= 0 || weight > 1) return false;
    totalWeight += weight;
    blend.resize(model.size());
    for (size_t i = 0; i < model.size(); ++i) blend[i] += static_cast<float>(weight * model[i]);
  }
  if (totalWeight >= 1e-6) slot = scorer.Score(blend, 0).value_or(kEmptyXvectorSlot);
  return true;
}

TEEC_Result ScoreXvector(TaInstance& ta, const TaParameters& p) {
  const auto& request = p[2].As<XvectorModelInfo>();
  // The table leaves this size open, since two lengths are valid: the whole record for cosine
  // scoring, and one cut off before scoreAlgType for PLDA. The fields from scoreAlgType on may
  // therefore be read only when cosine is true.
  const bool cosine = p[2].memory.size() == sizeof(request);
  if (cosine ? request.scoreAlgType != kTaCosineScoring
             : p[2].memory.size() != offsetof(XvectorModelInfo, scoreAlgType)) {
    return TEEC_ERROR_BAD_PARAMETERS;
  }
  // The short request of PLDA scoring ends before the flags, which are then as by default.
  const TaScorer scorer(p[1].Floats(), request.plda, cosine, !cosine || request.sqrtDimFlag != 0);
  const bool weighted = cosine && request.modelWeightAdpt != 0;

  auto& scores = p[3].As<XvectorScores>();
  scores.fill(kEmptyXvectorSlot);
  // Slot 0 is for the enrolment model, which is looked up among all x-vector keys because the
  // loaded list leaves it out. Of several, the last key's result stays.
  for (const std::string& key : ta.store.Keys(XvectorKey(""))) {
    if (!IsEnrolment(key)) continue;
    scores[0] = ScoreStored(ta, scorer, key, request.enrollNum).value_or(kEmptyXvectorSlot);
  }
  // With weighting on, the loop ends before kHighAlgWeightedSlot, so a long list cannot put an
  // ordinary score there. Slot n takes loaded model n - 1, and slots past the end of the list keep
  // the filler.
  const size_t slots = weighted ? kHighAlgWeightedSlot : scores.size();
  for (size_t slot = 1; slot < slots && slot <= ta.loadedXvectors.size(); ++slot) {
    const std::string& name = ta.loadedXvectors[slot - 1];
    const auto score = ScoreStored(ta, scorer, XvectorKey(name), request.corpusNum);
    scores[slot] = score.value_or(kEmptyXvectorSlot);
    // The averaged model is verified alone, and a lone model's score is read from slot 0.
    if (score && name.ends_with(Constants::LEARN_MODEL_NAME)) scores[0] = *score;
  }
  if (weighted && ScoreBlend(ta, scorer, Constants::HIGH_ALG_DIR, scores[kHighAlgWeightedSlot])) {
    ScoreBlend(ta, scorer, Constants::HIGH_ASR_DIR, scores[kHighAsrWeightedSlot]);
  }
  return TEEC_SUCCESS;
}

TaScorer RvectorScorer(const TaParameters& p) {
  const auto& request = p[2].As<RvectorInfo>();
  return {p[1].Floats(), request.plda, request.scoreAlgType == kTaCosineScoring,
          request.sqrtDimFlag != 0};
}

TEEC_Result ScoreUsers(TaInstance& ta, const TaParameters& p) {
  const auto& request = p[2].As<RvectorInfo>();
  // A negative text type becomes a huge number in this conversion, so the one comparison refuses
  // it too.
  const auto textSlot = static_cast<size_t>(request.textType);
  if (textSlot >= RvectorScoreInfo::kTextSlots) return TEEC_ERROR_BAD_PARAMETERS;

  const TaScorer scorer = RvectorScorer(p);
  auto& users = p[3].As<RvectorScores>();
  users = {};
  for (size_t user = 1; user <= users.size(); ++user) {
    const std::span scores = users[user - 1].scores[textSlot];
    const std::string enrolment = RvectorKey(user, textSlot, Constants::SEC_RVECTOR_TA_MODEL_FILE);
    scores[0] = ScoreStored(ta, scorer, enrolment, request.enrollNum).value_or(0.0);

    // Learned models are named by their time, so the newest ones come last.
    std::vector<std::string> learned = ta.store.Keys(RvectorKey(user, textSlot, ""));
    // The empty name matches the whole text slot, including the enrolment model, which already has
    // place 0.
    std::erase(learned, enrolment);
    // With four places and five learned models, the last three go to places 1 to 3, the oldest of
    // them first.
    const auto newest = std::span(learned).last(std::min(learned.size(), scores.size() - 1));
    for (size_t i = 0; i < newest.size(); ++i) {
      scores[i + 1] = ScoreStored(ta, scorer, newest[i], request.corpusNum).value_or(0.0);
    }
  }
  return TEEC_SUCCESS;
}

TEEC_Result ScoreSpeakers(TaInstance& ta, const TaParameters& p) {
  const TaScorer scorer = RvectorScorer(p);
  auto& reply = p[3].As<RvectorMsCaScoreInfo>();
  reply.count = 0;
  for (const std::string& key : ta.store.Keys(kSpeakerPrefix)) {
    const auto score = ScoreStored(ta, scorer, key, p[2].As<RvectorInfo>().enrollNum);
    // A speaker without a score takes up no entry, so the entries in use stay packed at the front
    // and count tells how many there are.
    if (!score || reply.count == RvectorMsCaScoreInfo::kMaxEntries) continue;
    reply.entries[reply.count++] = {
        .valid = 1, .modelId = ToTaModelId(key.substr(kSpeakerPrefix.size())), .score = *score};
  }
  return TEEC_SUCCESS;
}

// Plain numbers on purpose: they check what the client derives from its own declarations.
constexpr TaCommandEntry kCommands[] = {
    {0, 0xEDD0, {0, 0, 0, 408}, TeeCall::kScore, ScoreXvector},
    {1, 0x6D15, {0, 0, 595992, 8}, TeeCall::kScore, ScoreGmm},
    {2, 0x01D5, {}, TeeCall::kSave, SaveModel},
    {3, 0x01E5, {0, 135176}, TeeCall::kLoad, ReadGmm},
    {4, 0x6015, {0, 0, 0, 4}, TeeCall::kLoad, CheckExists},
    {5, 0x6115, {0, 0, 0, 4}, TeeCall::kLoad, LoadModels},
    {6, 0x0015, {}, TeeCall::kRemove, RemoveModels},
    {7, 0x00E5, {0, 209100}, TeeCall::kLoad, ReadXvectors},
    {8, 0xEDD0, {0, 0, 634096, 2640}, TeeCall::kScore, ScoreUsers},
    {9, 0x0001, {}, TeeCall::kRemove, RemoveUser},
    {10, 0x000D, {1272}, TeeCall::kSave, SaveSpeaker},
    {11, 0x000D, {68}, TeeCall::kRemove, RemoveSpeaker},
    {12, 0xEDD0, {0, 0, 634096, 316424}, TeeCall::kScore, ScoreSpeakers},
};

}  // namespace

const TaCommandEntry* FindTaCommand(uint32_t id, uint32_t paramTypes,
                                    const TaParameters& parameters) {
  const auto* const entry = std::ranges::find(kCommands, id, &TaCommandEntry::id);
  // A size of 0 in the table accepts any length and leaves the check to the command; any other
  // size has to match exactly.
  const auto fits = [](size_t size, const TaParameter& parameter) {
    return size == 0 || size == parameter.memory.size();
  };
  // The order of the tests matters: an unknown id gives the end of the table, which must not be
  // dereferenced for its types and sizes.
  const bool accepted = entry != std::end(kCommands) && entry->paramTypes == paramTypes &&
                        std::ranges::equal(entry->sizes, parameters, fits);
  return accepted ? entry : nullptr;
}

}  // namespace Tonmerk::Sim
