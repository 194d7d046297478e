#pragma once

#include <memory>
#include <optional>
#include <string>

#include "algorithm/i_alg_composite.h"
#include "config/engine_config.h"
#include "embedding/xvector/staged_enrollment.h"

namespace Tonmerk::Zun {

class HistoryInfoMgr;

// The fused scorer: the x-vector leaf, and the GMM leaf as a second opinion. The GMM's verdict
// counts after the network or the last commit has failed, and otherwise as the configuration says.
// The confidence is always the x-vector's.
class GmmXvectorAlgComposite : public IAlgComposite {
 public:
  ErrorCode Init(const ThresholdManagerMap& thresholdManagers,
                 const AlgorithmConfig& config) override;

  // Stores both models or neither, whatever fails and whenever the process dies.
  ErrorCode SaveModel(const std::string& userId) override;

  // With "EnableGmmVerifyResult" the GMM runs afterwards, and only if its verdict will count.
  // Without, both always run, side by side; the second thread has ended when this returns.
  Verdict Verify(const PcmBufferList& buffers) override;

  // A pair that another engine's commit has left waiting goes in place first, as at Init; while it
  // cannot, the models in hand are not the directory's.
  ErrorCode ReloadModels() override;

 private:
  struct Opinions {
    Verdict xvector;
    bool gmm = false;  // It accepts, and that counts.
  };

  Opinions VerifyInTurn(const PcmBufferList& buffers);
  Opinions VerifySideBySide(const PcmBufferList& buffers);

  bool IsXvectorUnreliable() const;
  bool IsChangeToGmm(const PcmBufferInfo& utterance, bool xvectorAccepted) const;
  bool CheckGmmResultValid(const PcmBufferInfo& utterance) const;
  bool IsStrict() const { return config_.sensibility == 1 || config_.sensibility == 2; }

  EngineConfig engineConfig_;
  std::optional<StagedEnrollment> staged_;
  std::shared_ptr<HistoryInfoMgr> historyInfo_;  // Null until Init has succeeded.
};

}  // namespace Tonmerk::Zun
