// What travels between the engine and the trusted application, byte for byte. Every record starts
// as zeros; the larger ones belong on the heap. docs/trusted_application.md has the commands.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace Tonmerk::Zun {

static_assert(std::endian::native == std::endian::little, "records are sent as they lie in memory");

// The commands of the "ghmm" session.
enum GhmmTaCommand : uint32_t {
  TA_GHMM_CMD_GMM_GET_SCORE = 1,
  TA_GHMM_CMD_GMM_SAVE_MODEL = 2,
  TA_GHMM_CMD_GMM_LOAD_MODEL = 3,
  TA_GHMM_CMD_CHECK_FILE_EXIST = 4,
  TA_GHMM_CMD_LOAD_TA_MODEL = 5,
  TA_GHMM_CMD_REMOVE_TA_MODEL = 6,
};

// The commands of the "ivector" session.
enum IvectorTaCommand : uint32_t {
  TA_IVECTOR_CMD_XVECTOR_GET_SCORE = 0,
  TA_IVECTOR_CMD_XVECTOR_SAVE_MODEL = 2,
  TA_IVECTOR_CMD_XVECTOR_LOAD_MODEL = 7,
  TA_IVECTOR_CMD_RVECTOR_GET_SCORE = 8,
  TA_IVECTOR_CMD_REMOVE_RVECTOR_USER = 9,
  TA_IVECTOR_CMD_SAVE_RVECTOR_MS_MODEL = 10,
  TA_IVECTOR_CMD_REMOVE_RVECTOR_MS_MODEL = 11,
  TA_IVECTOR_CMD_RVECTOR_MS_GET_SCORE = 12,
};

// ---- GMM ----

struct GmmModelInfo {
  static constexpr size_t kMaxMixtures = 256;
  static constexpr size_t kMaxDim = 32;

  uint32_t numMixtures;
  uint32_t dim;
  double logDets[kMaxMixtures];
  double weights[kMaxMixtures];
  double means[kMaxMixtures][kMaxDim];
  double variances[kMaxMixtures][kMaxDim];
};
static_assert(sizeof(GmmModelInfo) == 135176 && offsetof(GmmModelInfo, dim) == 4 &&
              offsetof(GmmModelInfo, logDets) == 8 && offsetof(GmmModelInfo, weights) == 2056 &&
              offsetof(GmmModelInfo, means) == 4104 && offsetof(GmmModelInfo, variances) == 69640);

// A scoring request: an utterance, and what the background model made of it.
struct GmmCaInfo {
  static constexpr size_t kMaxFrames = 400;
  static constexpr size_t kMaxTopN = 256;

  uint32_t topN;
  uint32_t numFrames;
  int32_t topIndices[kMaxFrames][kMaxTopN];
  float features[kMaxFrames][GmmModelInfo::kMaxDim];
  double ubmLogLikelihood;
  GmmModelInfo ubmModel;
};
static_assert(sizeof(GmmCaInfo) == 595992 && offsetof(GmmCaInfo, numFrames) == 4 &&
              offsetof(GmmCaInfo, topIndices) == 8 && offsetof(GmmCaInfo, features) == 409608 &&
              offsetof(GmmCaInfo, ubmLogLikelihood) == 460808 &&
              offsetof(GmmCaInfo, ubmModel) == 460816);

// ---- Embedding requests ----

// A PLDA model, already smoothed. All zeros when the scorer has none.
struct PldaModelInfo {
  static constexpr size_t kDim = 280;

  double mean[kDim];
  double transform[kDim][kDim];
  double psi[kDim];
  double offset[kDim];
};
static_assert(sizeof(PldaModelInfo) == 633920 && offsetof(PldaModelInfo, transform) == 2240 &&
              offsetof(PldaModelInfo, psi) == 629440 && offsetof(PldaModelInfo, offset) == 631680);

// The `scoreAlgType` of a request that is scored by cosine. Any other value means PLDA.
inline constexpr int32_t kTaCosineScoring = 1;

// An x-vector scoring request. For PLDA only the bytes before `scoreAlgType` are sent.
struct XvectorModelInfo {
  PldaModelInfo plda;
  int32_t enrollNum;  // Utterances behind the enrolment model.
  int32_t corpusNum;  // Utterances behind a learned model.
  uint8_t reserved[128];
  int32_t scoreAlgType;
  int32_t sqrtDimFlag;
  int32_t modelWeightAdpt;
  uint8_t reservedTail[12];
};
static_assert(sizeof(XvectorModelInfo) == 634080 &&
              offsetof(XvectorModelInfo, enrollNum) == 633920 &&
              offsetof(XvectorModelInfo, corpusNum) == 633924 &&
              offsetof(XvectorModelInfo, scoreAlgType) == 634056 &&
              offsetof(XvectorModelInfo, sqrtDimFlag) == 634060 &&
              offsetof(XvectorModelInfo, modelWeightAdpt) == 634064);

// An r-vector or multi-speaker scoring request.
struct RvectorInfo {
  PldaModelInfo plda;
  int32_t enrollNum;
  int32_t corpusNum;
  uint8_t reserved[152];
  int32_t textType;  // The text slot of RvectorScoreInfo that is asked for.
  int32_t scoreAlgType;
  int32_t sqrtDimFlag;
  uint8_t reservedTail[4];
};
static_assert(sizeof(RvectorInfo) == 634096 && offsetof(RvectorInfo, enrollNum) == 633920 &&
              offsetof(RvectorInfo, corpusNum) == 633924 &&
              offsetof(RvectorInfo, textType) == 634080 &&
              offsetof(RvectorInfo, scoreAlgType) == 634084 &&
              offsetof(RvectorInfo, sqrtDimFlag) == 634088);

// ---- Embedding replies ----

// Slot 0 is the enrolment model; the learned models of the list loaded last follow in its order.
using XvectorScores = std::array<double, 51>;
static_assert(sizeof(XvectorScores) == 408);
inline constexpr size_t kHighAlgWeightedSlot = 49;
inline constexpr size_t kHighAsrWeightedSlot = 50;
inline constexpr double kEmptyXvectorSlot = -65535.0;

// One user's scores. In each text slot the enrolment model comes first, then the learned ones; 0.0
// stands for no model.
struct RvectorScoreInfo {
  static constexpr size_t kTextSlots = 3;
  static constexpr size_t kModelSlots = 11;

  double scores[kTextSlots][kModelSlots];
};
// Record i belongs to the user with index i + 1.
using RvectorScores = std::array<RvectorScoreInfo, 10>;
static_assert(sizeof(RvectorScoreInfo) == 264 && sizeof(RvectorScores) == 2640);

// Zero-padded; an id of all 16 characters has no terminator.
using TaModelId = std::array<char, 16>;

struct RvectorMsCaScoreInfo {
  static constexpr size_t kMaxEntries = 128;

  struct Entry {
    uint8_t valid;  // 1 in a filled entry.
    uint8_t id;
    uint8_t padding[2];
    TaModelId modelId;
    uint8_t reserved[44];
    double score;
    uint8_t reservedTail[2400];
  };

  uint32_t count;
  uint8_t padding[4];
  Entry entries[kMaxEntries];
};
static_assert(sizeof(RvectorMsCaScoreInfo::Entry) == 2472 &&
              offsetof(RvectorMsCaScoreInfo::Entry, id) == 1 &&
              offsetof(RvectorMsCaScoreInfo::Entry, modelId) == 4 &&
              offsetof(RvectorMsCaScoreInfo::Entry, score) == 64);
static_assert(sizeof(RvectorMsCaScoreInfo) == 316424 &&
              offsetof(RvectorMsCaScoreInfo, entries) == 8);

// Stored x-vectors, read back.
struct XvectorLoadEntry {
  static constexpr size_t kMaxDim = 1024;

  float values[kMaxDim];
  int32_t valid;  // Not 0 in a filled entry.
};
using XvectorLoadReply = std::array<XvectorLoadEntry, 51>;
static_assert(sizeof(XvectorLoadEntry) == 4100 && offsetof(XvectorLoadEntry, valid) == 4096 &&
              sizeof(XvectorLoadReply) == 209100);

// ---- Multi-speaker models ----

struct ModelCommCaInfo {
  static constexpr size_t kMaxNameSize = 32;

  uint8_t algType;
  uint8_t textIndex;  // Before `modelType` here, after it in the packed descriptor.
  uint8_t modelType;
  uint8_t userIndex;
  TaModelId modelId;
  char name[kMaxNameSize];  // Zero-padded.
  uint8_t reserved[16];
};
static_assert(sizeof(ModelCommCaInfo) == 68 && offsetof(ModelCommCaInfo, textIndex) == 1 &&
              offsetof(ModelCommCaInfo, modelType) == 2 &&
              offsetof(ModelCommCaInfo, userIndex) == 3 &&
              offsetof(ModelCommCaInfo, modelId) == 4 && offsetof(ModelCommCaInfo, name) == 20);

struct IvectorModelCaInfo {
  static constexpr size_t kMaxDim = 300;

  ModelCommCaInfo descriptor;
  uint32_t byteCount;  // Of the values in use; an x-vector model buffer counts values instead.
  float values[kMaxDim];
};
static_assert(sizeof(IvectorModelCaInfo) == 1272 && offsetof(IvectorModelCaInfo, byteCount) == 68 &&
              offsetof(IvectorModelCaInfo, values) == 72);

}  // namespace Tonmerk::Zun
