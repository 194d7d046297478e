#pragma once

#include <string>

#include "embedding/xvector/xvector_ca_model.h"

namespace Tonmerk::Zun {

// One speaker's embedding, stored in the trusted application under the speaker's id.
class RvectorMsCaModel : public XvectorCaModel {
 public:
  RvectorMsCaModel() : XvectorCaModel(ALG_TYPE_RVECTOR_MS) {}

  // The trusted application loads all speakers at once, never a single one.
  ErrorCode Load(const std::string& /*path*/) override { return ERROR_CODE_SUCCESS; }
};

}  // namespace Tonmerk::Zun
