#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algorithm/i_model.h"

namespace Tonmerk::Zun {

// One embedding, stored in a file: "FV ", the byte 4, the dimension as an int32 and then the values
// as floats, all little-endian. It serves the x-vector and both r-vector scorers.
class XvectorModel : public IModel {
 public:
  explicit XvectorModel(AlgType type = ALG_TYPE_XVECTOR, bool inTa = false) : IModel(type, inTa) {}

  // Takes only a file of exactly `expectedDim` finite values, whose name becomes the model's. After
  // a failure the model is as it was.
  ErrorCode Load(const std::string& path) override;

  // Saves only `expectedDim` finite values. After a failure the file is as it was.
  ErrorCode Save(const std::string& path) override;

  std::vector<float> embedding;
  uint32_t expectedDim = 0;  // Set it before Load or Save: see XvectorModelConfig::EmbeddingDim.
  int32_t textIndex = 0;     // An r-vector model's text slot in the trusted application.
  int32_t userIndex = 0;     // Likewise its user.

 protected:
  // Both log under `logTag` what they refuse. The name is empty when the model has no place.
  std::string CheckedName(const std::string& path, const char* logTag) const;
  bool IsFitToSave(const char* logTag) const;
};

}  // namespace Tonmerk::Zun
