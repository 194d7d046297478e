#pragma once

#include <string>

#include "algorithm/gmm/gmm_model.h"

namespace Tonmerk::Zun {

class IZunCa;

// A speaker's mixture, stored in the trusted application.
class GmmCaModel : public GmmModel {
 public:
  GmmCaModel();

  // The kind under which the trusted application files a model of this name.
  static ModelType TypeOf(const std::string& modelName);

  // The mixture stays in the trusted application, to be scored by name: `gmmInfo` is not filled.
  ErrorCode Load(const std::string& path) override;
  ErrorCode Save(const std::string& path) override;
  std::optional<TaHolding> IsHeld(const std::string& path) override;
  bool RemoveStored(const std::string& path) override;

 private:
  // Empty, and logged, when there is no name or nobody to ask for it.
  std::string TrustedName(const std::string& path) const;

  IZunCa* const zunCa_;
};

}  // namespace Tonmerk::Zun
