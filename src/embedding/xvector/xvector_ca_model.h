#pragma once

#include <string>

#include "embedding/xvector/xvector_model.h"

namespace Tonmerk::Zun {

class IZunCa;

// One embedding, stored in the trusted application.
class XvectorCaModel : public XvectorModel {
 public:
  explicit XvectorCaModel(AlgType type = ALG_TYPE_XVECTOR);

  // Has the trusted application make the model, or a "#" list of models, ready for scoring.
  // `embedding` is not filled.
  ErrorCode Load(const std::string& path) override;

  // Files the model under `textIndex`, `userIndex` and `modelId` as well as its name. A `modelId`
  // of more than 16 bytes is not sent. Every r-vector enrolment goes by one fixed name.
  ErrorCode Save(const std::string& path) override;
  // Reads an x-vector back. The r-vector and multi-speaker stores give no model back, and their
  // owners ask otherwise.
  std::optional<TaHolding> IsHeld(const std::string& path) override;
  bool RemoveStored(const std::string& path) override;

 private:
  // Empty, and logged, when there is no name or nobody to ask for it.
  std::string TrustedName(const std::string& path) const;

  IZunCa* const zunCa_;
};

}  // namespace Tonmerk::Zun
