#pragma once

#include <optional>
#include <string>

#include "algorithm/i_model.h"
#include "numerics/gmm_info.h"

namespace Tonmerk::Zun {

// A speaker's mixture, stored in a file.
class GmmModel : public IModel {
 public:
  explicit GmmModel(bool inTa = false) : IModel(ALG_TYPE_GMM, inTa) {}

  ErrorCode Load(const std::string& path) override;

  // Only a valid mixture is saved. After a failure the file is as it was.
  ErrorCode Save(const std::string& path) override;

  std::optional<GmmInfo> gmmInfo;  // Empty until it is loaded or trained.
};

}  // namespace Tonmerk::Zun
