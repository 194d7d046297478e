#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "backend/tee/model_comm_info.h"
#include "backend/tee/zun_ca_records.h"
#include "numerics/features_info.h"
#include "numerics/gmm_info.h"
#include "zun/error_code.h"

namespace Tonmerk::Zun {

// The client of the trusted application, which keeps models and scores against them where the rest
// of the device cannot look.
//
// Every operation may be called from any thread and returns when its one command has run. A status
// is ERROR_CODE_SUCCESS or ERROR_CODE_FAILED. A reply belongs to the caller; a command that failed
// gives none, and every score in a reply is finite. Failures are logged here.
//
// A name is path-like, and its doubled slashes do not count. Where a list is allowed, the names are
// joined by "#".
class IZunCa {
 public:
  virtual ~IZunCa() = default;

  // Engines share the context and the sessions, which last until their last user has left. Match
  // each InitializeContext that succeeded with one FinalizeContext, and each OpenContextSession
  // that succeeded with one CloseContextSession. The application's image is fixed when the library
  // is built, whatever `taPath` says.
  virtual ErrorCode InitializeContext(const std::string& taPath) = 0;
  virtual void FinalizeContext() = 0;
  virtual ErrorCode OpenContextSession() = 0;
  virtual void CloseContextSession() = 0;

  // ---- Models of any kind. `algType` is an AlgType; `modelType` is 0 enrolled, 1 learned. ----

  // False also when the command fails.
  virtual bool CheckFileExist(const std::string& name, int32_t algType, int32_t modelType) = 0;
  // The same question, for a caller that must be sure of a no. False also when the command fails.
  virtual bool IsAbsent(const std::string& name, int32_t algType, int32_t modelType) = 0;
  // Has the application make a stored model, or a list of them, ready for scoring.
  virtual ErrorCode LoadTAModel(const std::string& name, int32_t algType, int32_t modelType,
                                uint32_t dimension) = 0;
  // Removes a model or a list of them.
  virtual ErrorCode RemoveTAModel(const std::string& name, const ModelCommInfo& descriptor) = 0;

  // ---- GMM ----

  // The named model's log-likelihood ratio per frame. `topLists` and `ubmLogLikelihood` are those
  // of `ubm` over `features`. More than GmmCaInfo::kMaxFrames frames are refused.
  virtual std::optional<double> GmmGetScore(const std::string& name, double ubmLogLikelihood,
                                            const GmmInfo& ubm, const TopLists& topLists,
                                            const FeaturesInfo& features) = 0;
  // Only a valid mixture is saved, and only a valid one is handed back.
  virtual ErrorCode GmmSaveModel(const std::string& name, const GmmInfo& model,
                                 int32_t modelType) = 0;
  virtual std::optional<GmmInfo> GmmLoadModel(const std::string& name, int32_t modelType) = 0;

  // ---- X-vector and r-vector ----

  virtual ErrorCode XvectorSaveModel(const std::string& name, XvectorInfo info,
                                     const ModelCommInfo& descriptor) = 0;
  // The first `dimension` values of each model of a list, in order. Models that the application
  // does not hold are left out, so count them.
  virtual std::optional<std::vector<std::vector<float>>> XvectorLoadModel(const std::string& name,
                                                                          size_t dimension) = 0;
  // A slot without a score holds kEmptyXvectorSlot.
  virtual std::optional<XvectorScores> XvectorGetScore(std::span<const float> test,
                                                       const XvectorModelInfo& request) = 0;
  // An entry without a score holds 0.0.
  virtual std::optional<RvectorScores> RvectorGetScore(std::span<const float> test,
                                                       const RvectorInfo& request) = 0;
  // Removes all of one user's r-vector models.
  virtual ErrorCode RemoveRvectorUser(uint32_t userIndex) = 0;

  // ---- Multi-speaker. A name has 1 to 32 bytes and is sent as it is. ----

  // `info` has 50 to 300 values.
  virtual ErrorCode SaveRvectorMsModel(const std::string& name, XvectorInfo info,
                                       const ModelCommInfo& descriptor) = 0;
  virtual ErrorCode RemoveRvectorMsModel(const std::string& name,
                                         const ModelCommInfo& descriptor) = 0;
  // Null on failure. The reply's `count` is at most the number of its entries.
  virtual std::shared_ptr<RvectorMsCaScoreInfo> RvectorMsGetScore(std::span<const float> test,
                                                                  const RvectorInfo& request) = 0;
};

class ZunCaFactory {
 public:
  // The process's one client, never freed. Null only when there was no memory to create it.
  static IZunCa* GetZunCa();
};

}  // namespace Tonmerk::Zun
